#!/bin/sh
# The NSIS example installer end to end: built with makensis, run silently, its end state checked
# with Wine's reg and the installed cordctl, then its uninstaller run silently and the registry
# compared with the start.
# Usage: installer_test.sh SCRIPT.nsi BIN_DIR   (run inside scratch-prefix.sh --own-drive-c)
set -u
script=$1
bin=$2
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    failures=$((failures + 1))
    printf 'FAIL: %s\n' "$*"
}
# check DESCRIPTION TEXT HAYSTACK
check() {
    printf '%s\n' "$3" | grep -qF -- "$2" || fail "$1: $2 not in:
$3"
}

# The roots the library and the installer touch, as reg export writes them (UTF-16), as text.
export_roots() {
    for root in 'HKLM\SOFTWARE' 'HKCU\Software'; do
        wine reg export "$root" "$work/export.reg" /y >/dev/null 2>&1 ||
            fail "reg export $root"
        iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r'
    done
}

makensis -V2 -DCORDREG_BIN="$bin" -DOUTFILE="$work/installer.exe" "$script" >"$work/makensis.log" 2>&1 ||
    { cat "$work/makensis.log"; fail "makensis"; exit 1; }

prefix_c="$WINEPREFIX/drive_c"
dir='C:\Program Files\Orvane\Cordane\1.4.1'
unix_dir="$prefix_c/Program Files/Orvane/Cordane/1.4.1"
export_roots >"$work/before.txt"

wine "$work/installer.exe" /S
code=$?
wineserver -w
[ "$code" -eq 0 ] || fail "installer.exe /S exit $code"
[ -f "$unix_dir/bin/cordreg.dll" ] && [ -f "$unix_dir/bin/cordctl.exe" ] &&
    [ -f "$unix_dir/uninstall.exe" ] || fail "installed files missing under $unix_dir"

out=$(wine reg query 'HKCR\CLSID\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}\TreatAs' 2>&1)
check "TreatAs names the plug-in" "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}" "$out"
out=$(wine reg query 'HKLM\SOFTWARE\Orvane\Cordane\1.4.1' 2>&1)
check "JavaHome is the install folder" "JavaHome    REG_SZ    $dir" "$out"
check "the tray icon is shown" "HideSystemTrayIcon    REG_DWORD    0x0" "$out"
check "UseJava2IExplorer" "UseJava2IExplorer    REG_DWORD    0x1" "$out"
out=$(wine "$dir\\bin\\cordctl.exe" status --json 2>&1)
check "the installed cordctl sees Internet Explorer" '"usesPlugin": true' "$out"
check "the installed cordctl sees the tray icon" '"iconShown": true' "$out"

wine "$dir\\uninstall.exe" /S
code=$?
# The uninstaller runs on from a temporary copy of itself: wait for it to end.
wineserver -w
[ "$code" -eq 0 ] || fail "uninstall.exe /S exit $code"
[ -e "$prefix_c/Program Files/Orvane" ] && fail "the uninstaller left $prefix_c/Program Files/Orvane:
$(find "$prefix_c/Program Files/Orvane")"

# Back where it started, but for what the library's Make and Unmake deliberately leave: the keys
# on the paths of the Make script (created, never removed), the empty menu extension key, the
# Active Setup component, the Java VM console switch at 0 when it was not set before, and
# "UseJava2IExplorer" = 0, which keeps the plug-in settings key.
export_roots >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" | grep '^[<>]' | grep -v '^[<>] *$' >"$work/diff.txt"
cat >"$work/expected.txt" <<'LEFT'
> [HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}]
> [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Active Setup\Installed Components\{08B0E5C0-4FCB-11CF-AAA5-00401C608500}]
> @="Java (Orvane)"
> "ComponentID"="JAVAVM"
> "IsInstalled"=dword:00000001
> "KeyFileName"="C:\\Program Files\\Orvane\\Cordane\\1.4.1\\bin\\cordreg.dll"
> "Locale"="EN"
> "Version"="5,0,3802,0"
> [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Internet Explorer\AdvancedOptions]
> [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Internet Explorer\Extensions]
> [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Internet Explorer\Extensions\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}]
> [HKEY_LOCAL_MACHINE\SOFTWARE\Orvane]
> [HKEY_LOCAL_MACHINE\SOFTWARE\Orvane\Cordane]
> [HKEY_LOCAL_MACHINE\SOFTWARE\Orvane\Cordane\1.4.1]
> "UseJava2IExplorer"=dword:00000000
> [HKEY_CURRENT_USER\Software\Microsoft\Java VM]
> "EnableJavaConsole"=dword:00000000
LEFT
diff "$work/expected.txt" "$work/diff.txt" >/dev/null ||
    fail "the registry after uninstalling differs from the start by more than expected:
$(cat "$work/diff.txt")"

# An export that does not answer 1 stops the installer: here the "cordreg.dll" it carries is a
# DLL without the exports, so the System plug-in's call answers "error". Run with /S, the reason
# goes to %TEMP%\cordreg-demo.log and the exit code is 2.
mkdir -p "$work/wrongbin"
cp "$bin/npdrel_current.dll" "$work/wrongbin/cordreg.dll"
cp "$bin/cordctl.exe" "$work/wrongbin/"
makensis -V2 -DCORDREG_BIN="$work/wrongbin" -DOUTFILE="$work/wrong.exe" "$script" >"$work/makensis.log" 2>&1 ||
    { cat "$work/makensis.log"; fail "makensis of the failing installer"; }
wine "$work/wrong.exe" /S
code=$?
wineserver -w
[ "$code" -eq 2 ] || fail "the failing installer's exit $code, expected 2"
log=$(find "$prefix_c/users" -name cordreg-demo.log -exec cat {} + 2>/dev/null | tr -d '\r')
check "the silent failure is logged" "MakeJava2IExplorerDefault answered error" "$log"

[ "$failures" -eq 0 ] && echo "installer round trip passed"
[ "$failures" -eq 0 ]
