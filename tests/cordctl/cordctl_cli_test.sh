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
        echo "FAIL: $what: exit $got, expected $want"
        echo "  stdout: $out"
        echo "  stderr: $err"
    fi
}

# contains TEXT DESCRIPTION HAYSTACK
contains() {
    case "$3" in
    *"$1"*) passes=$((passes + 1)) ;;
    *)
        failures=$((failures + 1))
        echo "FAIL: $2: '$1' not in: $3"
        ;;
    esac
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

# Without the library beside it, cordctl says so and exits 3.
lonely=$(mktemp -d)
cp "$bin/cordctl.exe" "$lonely/"
expect 3 "library missing" wine "$lonely/cordctl.exe" tray show
contains "cordreg.dll" "message names the library" "$err"
rm -rf "$lonely"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
