#!/bin/sh
# The NSIS example installer end to end: built with makensis, run silently, its end state checked
# with Wine's reg and the installed cordctl, then its uninstaller run silently and the registry
# compared with the start. In a 64-bit prefix the installer is a 32-bit program under WoW64: its
# files go to "Program Files (x86)", and the 64-bit view of the registry, read with the 64-bit
# reg.exe, stays as it was but for the keys both views share (HKCU\Software).
# Usage: installer_test.sh SCRIPT.nsi BIN_DIR   (run inside scratch-prefix.sh)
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

# What a Wine program writes, read back through a file: the first program of a session starts
# Wine's own processes (services, explorer), which inherit its standard handles, and a pipe to
# them stays open until the session ends, seconds after the program.
wine_output() {
    wine "$@" >"$work/output.txt" 2>&1
    cat "$work/output.txt"
}

# The roots the library and the installer touch, as reg export writes them (UTF-16), as text.
export_roots() {
    for root in 'HKLM\SOFTWARE' 'HKCU\Software'; do
        wine reg export "$root" "$work/export.reg" /y >/dev/null 2>&1 ||
            fail "reg export $root"
        iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r'
    done
}

# The 64-bit view below HKLM\SOFTWARE and HKCU\Software, without the 32-bit view (Wow6432Node):
# each key that has values or no subkeys, with its values, as RegSaveKey writes them
# (save_registry.exe: the wineserver's own text in a tenth of a second, where reg export takes
# seconds), named as reg export names it and without the times of the last write. The volatile
# keys Wine makes at each start (time zones, network cards) are not saved; the library makes none.
export_64bit_view() {
    wine "$bin/save_registry.exe" "Z:$(printf '%s' "$work/machine64.reg" | tr / '\\')" \
        "Z:$(printf '%s' "$work/user64.reg" | tr / '\\')" >"$work/save.log" 2>&1 ||
        fail "save_registry: $(cat "$work/save.log")"
    for saved in 'HKEY_LOCAL_MACHINE\SOFTWARE:machine64' 'HKEY_CURRENT_USER\Software:user64'; do
        # "[Classes\\CLSID] 1798245705": the path below the root, backslashes doubled, and the
        # time of the last write in seconds.
        root=${saved%:*} awk 'BEGIN { RS = ""; FS = "\n"; root = ENVIRON["root"] }
            $1 ~ /^\[/ {
                path = $1
                sub(/\] [0-9]+$/, "", path)
                path = substr(path, 2)
                out = ""
                while ((i = index(path, "\\\\")) > 0) {
                    out = out substr(path, 1, i)
                    path = substr(path, i + 2)
                }
                name = "[" root (out path == "" ? "" : "\\" out path) "]"
                if (tolower(name) ~ /\\wow6432node(\\|\])/)
                    next
                print name
                for (i = 2; i <= NF; i++)
                    if ($i !~ /^#time=/)
                        print $i
                print ""
            }' "$work/${saved#*:}.reg"
    done
}

makensis -V2 -DCORDREG_BIN="$bin" -DOUTFILE="$work/installer.exe" "$script" >"$work/makensis.log" 2>&1 ||
    { cat "$work/makensis.log"; fail "makensis"; exit 1; }

prefix_c="$WINEPREFIX/drive_c"
program_files='Program Files'
wow64=false
if [ -d "$prefix_c/windows/syswow64" ]; then
    program_files='Program Files (x86)'
    wow64=true
    echo "64-bit Windows prefix: the installer runs under WoW64"
    export_64bit_view >"$work/before64.txt"
fi
dir="C:\\$program_files\\Orvane\\Cordane\\1.4.1"
unix_dir="$prefix_c/$program_files/Orvane/Cordane/1.4.1"
export_roots >"$work/before.txt"

wine "$work/installer.exe" /S
code=$?
wineserver -w
[ "$code" -eq 0 ] || fail "installer.exe /S exit $code"
[ -f "$unix_dir/bin/cordreg.dll" ] && [ -f "$unix_dir/bin/cordctl.exe" ] &&
    [ -f "$unix_dir/uninstall.exe" ] || fail "installed files missing under $unix_dir"

out=$(wine_output reg query 'HKCR\CLSID\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}\TreatAs')
check "TreatAs names the plug-in" "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}" "$out"
out=$(wine_output reg query 'HKLM\SOFTWARE\Orvane\Cordane\1.4.1')
check "JavaHome is the install folder" "JavaHome    REG_SZ    $dir" "$out"
check "the tray icon is shown" "HideSystemTrayIcon    REG_DWORD    0x0" "$out"
check "UseJava2IExplorer" "UseJava2IExplorer    REG_DWORD    0x1" "$out"
out=$(wine_output "$dir\\bin\\cordctl.exe" status --json)
check "the installed cordctl sees Internet Explorer" '"usesPlugin": true' "$out"
check "the installed cordctl sees the tray icon" '"iconShown": true' "$out"

wine "$dir\\uninstall.exe" /S
code=$?
# The uninstaller runs on from a temporary copy of itself: wait for it to end.
wineserver -w
[ "$code" -eq 0 ] || fail "uninstall.exe /S exit $code"
[ -e "$prefix_c/$program_files/Orvane" ] && fail "the uninstaller left $prefix_c/$program_files/Orvane:
$(find "$prefix_c/$program_files/Orvane")"
[ -e "$prefix_c/Program Files/Orvane" ] && fail "files under $prefix_c/Program Files/Orvane"

# Back where it started, but for what the library's Make and Unmake deliberately leave: the keys
# on the paths of the Make script (created, never removed), the empty menu extension key, the
# Active Setup component, the Java VM console switch at 0 when it was not set before, and
# "UseJava2IExplorer" = 0, which keeps the plug-in settings key.
export_roots >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" | grep '^[<>]' | grep -v '^[<>] *$' >"$work/diff.txt"
# @DIR@: the install folder as reg export writes it, with its backslashes doubled.
sed "s|@DIR@|$(printf '%s' "$dir" | sed 's/\\/\\\\\\\\/g')|" <<'LEFT' >"$work/expected.txt"
> [HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}]
> [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Active Setup\Installed Components\{08B0E5C0-4FCB-11CF-AAA5-00401C608500}]
> @="Java (Orvane)"
> "ComponentID"="JAVAVM"
> "IsInstalled"=dword:00000001
> "KeyFileName"="@DIR@\\bin\\cordreg.dll"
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
# Under WoW64 the 32-bit reg.exe's export lists the applet class key also below
# Classes\Wow6432Node, where the 32-bit view of the classes lives.
if $wow64; then
    sed -i '1a > [HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}]' \
        "$work/expected.txt"
fi
diff "$work/expected.txt" "$work/diff.txt" >/dev/null ||
    fail "the registry after uninstalling differs from the start by more than expected:
$(cat "$work/diff.txt")"
if $wow64; then
    # What the library leaves in HKCU\Software is one key that both views show; the rest of the
    # 64-bit view never changed.
    export_64bit_view >"$work/after64.txt"
    diff "$work/before64.txt" "$work/after64.txt" | grep '^[<>]' | grep -v '^[<>] *$' >"$work/diff64.txt"
    printf '%s\n' '> [HKEY_CURRENT_USER\Software\Microsoft\Java VM]' \
        '> "EnableJavaConsole"=dword:00000000' >"$work/expected64.txt"
    diff "$work/expected64.txt" "$work/diff64.txt" >/dev/null ||
        fail "the 64-bit view after the round trip differs from the start:
$(cat "$work/diff64.txt")"
fi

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
