#!/bin/sh
# cordctl's commands, messages and exit codes against a real prefix registry.
# Usage: cordctl_cli_test.sh BIN_DIR   (run inside scratch-prefix.sh)
set -u
bin=$1
failures=0
passes=0
key='HKLM\SOFTWARE\Orvane\Cordane\1.4.1'

# expect CODE DESCRIPTION COMMAND...: runs the command, keeps its output in $out and $err.
expect() {
    want=$1
    what=$2
    shift 2
    out=$("$@" 2>/tmp/cordctl-err.$$)
    got=$?
    err=$(cat /tmp/cordctl-err.$$)
    rm -f /tmp/cordctl-err.$$
    if [ "$got" -eq "$want" ]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL: %s: exit %s, expected %s\n  stdout: %s\n  stderr: %s\n' "$what" "$got" \
            "$want" "$out" "$err"
    fi
}

# contains TEXT DESCRIPTION HAYSTACK: TEXT (one line) appears in HAYSTACK as it stands.
contains() {
    if printf '%s\n' "$3" | grep -qF -- "$1"; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL: %s: %s not in:\n%s\n' "$2" "$1" "$3"
    fi
}

cordctl="wine $bin/cordctl.exe"

expect 0 "--help" $cordctl --help
contains "tray show|hide" "--help lists tray" "$out"
expect 2 "no command" $cordctl
expect 2 "unknown command" $cordctl frobnicate
contains "unknown command" "unknown command message" "$err"
expect 2 "tray without argument" $cordctl tray
expect 2 "tray with a bad argument" $cordctl tray sideways
expect 0 "tray --help" $cordctl tray --help

# No plug-in settings key: the export answers 0.
wine reg delete "$key" /f >/dev/null 2>&1
expect 1 "tray show without settings key" $cordctl tray show
contains "ShowSysTray" "failure names the export" "$err"

wine reg add "$key" /f >/dev/null
expect 0 "tray hide" $cordctl tray hide
expect 0 "status" $cordctl status
contains "hidden" "status after hide" "$out"
expect 0 "tray show" $cordctl tray show
expect 0 "status" $cordctl status
contains "shown" "status after show" "$out"

# Internet Explorer through the exports; status reads it back with the library's own queries.
expect 0 "status before enable ie" $cordctl status
contains "does not use the plug-in" "status before enable ie" "$out"
expect 0 "enable ie" $cordctl enable ie
expect 0 "status after enable ie" $cordctl status
contains "runs applets through the plug-in" "status after enable ie" "$out"
expect 0 "status --json" $cordctl status --json
contains '"usesPlugin": true' "json after enable ie" "$out"
contains '"iconShown": true' "json tray" "$out"
expect 0 "disable ie" $cordctl disable ie
expect 0 "status --json after disable ie" $cordctl status --json
contains '"usesPlugin": false' "json after disable ie" "$out"
expect 2 "enable without browser" $cordctl enable
expect 2 "enable an unknown browser" $cordctl enable lynx
expect 2 "status with a bad flag" $cordctl status --yaml

# Netscape 6 without an install: the export answers 0 and cordctl names it.
expect 1 "enable netscape6 without Netscape 6" $cordctl enable netscape6
contains "MakeJava2Netscape6Default" "failure names the export" "$err"
# No Gecko browser at all: nothing to do, which is success.
expect 0 "enable gecko without browsers" $cordctl enable gecko

# A Netscape 6 install and a runtime whose bin folder holds plug-in files.
root=$(mktemp -d)
mkdir -p "$root/ns6/plugins" "$root/jre/bin"
printf x > "$root/jre/bin/NPQuiv141.dll"
wine reg add 'HKLM\SOFTWARE\Netscape\Netscape 6' /v CurrentVersion /d '6.2 (en)' /f >/dev/null
wine reg add 'HKLM\SOFTWARE\Netscape\Netscape 6\6.2 (en)\Main' /v 'Install Directory' \
    /d "Z:$(echo "$root" | tr / '\\')\\ns6\\" /f >/dev/null
wine reg add "$key" /v JavaHome /d "Z:$(echo "$root" | tr / '\\')\\jre" /f >/dev/null
expect 0 "enable netscape6" $cordctl enable netscape6
[ -f "$root/ns6/plugins/NPQuiv141.dll" ] && passes=$((passes + 1)) || {
    failures=$((failures + 1)); echo "FAIL: enable netscape6 did not copy the plug-in file"; }
expect 0 "status with Netscape 6" $cordctl status
contains "ns6" "status shows the Netscape 6 folder" "$out"
contains "does not hold this release" "no NPDrel610.dll: not this release" "$out"
expect 1 "disable netscape6 of another release" $cordctl disable netscape6
rm -rf "$root"

# Runtimes and kits from 1.4 on, each with its folder.
jre='HKLM\SOFTWARE\Orvane\Java2 Runtime Environment'
wine reg add "$jre\1.3.1" /v VelunorJavaHome /d 'C:\j2re1.3.1' /f >/dev/null
wine reg add "$jre\1.4.1" /v VelunorJavaHome /d 'C:\j2re1.4.1' /f >/dev/null
wine reg add 'HKLM\SOFTWARE\Orvane\Java Development Kit\1.4.1' /v VelunorJavaHome /d 'C:\j2sdk1.4.1' /f >/dev/null
expect 0 "status --json with runtimes" $cordctl status --json
contains '{"version": "1.4.1", "home": "C:\\j2re1.4.1"}' "json lists the 1.4.1 runtime" "$out"
contains '{"version": "1.4.1", "home": "C:\\j2sdk1.4.1"}' "json lists the kit" "$out"
case "$out" in *1.3.1*) failures=$((failures + 1)); echo "FAIL: 1.3.1 listed" ;; *) passes=$((passes + 1)) ;; esac

# COM self-registration: without a type library beside it, registering fails, unregistering not.
expect 1 "register without type library" $cordctl register
contains "DllRegisterServer: 0x80029C4A" "register prints its HRESULT" "$out"
contains "no type library cordreg.tlb beside cordreg.dll: nothing to register" \
    "register says why in words" "$err"
expect 0 "unregister" $cordctl unregister
contains "DllUnregisterServer: 0x00000000" "unregister prints its HRESULT" "$out"

# Without the library beside it, cordctl says so and exits 3.
lonely=$(mktemp -d)
cp "$bin/cordctl.exe" "$lonely/"
expect 3 "library missing" wine "$lonely/cordctl.exe" tray show
contains "cordreg.dll" "message names the library" "$err"
rm -rf "$lonely"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
