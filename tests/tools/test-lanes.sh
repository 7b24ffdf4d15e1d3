#!/bin/sh
# Starts (start) or ends (stop) the lanes the test programs run in: COUNT copies of the build
# prefix (copy-prefix.sh), each with a Wine session of its own, which wine-run.sh hands out in
# turn to the programs ctest starts.
# - One wineserver serves every program of a prefix, one request at a time: fifteen test
#   programs in one prefix waited for it (a robustness shard took 10 s beside five others and
#   3 s in a prefix of its own).
# - The first program of a session starts Wine's system processes (services.exe, explorer.exe,
#   winedevice.exe, plugplay.exe); they inherit its standard handles and live as long as the
#   session. A test that started them kept ctest's pipe open and was counted as running until
#   the session ended (a test of a tenth of a second took 99 s). Here they start with their
#   handles on /dev/null, in a server that stays until stop (wineserver -p): Debian's wineserver
#   ends with the last program otherwise, and the next one would set the session up again.
#   The desktop process, which ends when no program uses the desktop, is kept by
#   session_hold.exe (HOLD_EXE).
# Usage: test-lanes.sh start BUILD_DIR BASE_PREFIX COUNT HOLD_EXE | stop BUILD_DIR
set -u
lanes=$2/lanes
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The lanes run as the kind their base is, 32-bit or 64-bit Windows (see wine-run.sh).
unset WINEARCH

stop() {
    rm -f "$lanes/ready"
    # All lanes at once: each server takes its time to go.
    for lane in "$lanes"/*/; do
        [ -f "$lane/system.reg" ] || continue
        (
            WINEPREFIX=${lane%/} wineserver -k 2>/dev/null
            WINEPREFIX=${lane%/} wineserver -w
        ) &
    done
    wait
    rm -rf "$lanes"
}

case "$1" in
start)
    base=$(cd "$3" && pwd)
    count=$4
    hold=$5
    # Lanes left by an interrupted run are ended first: they hold an older registry.
    stop
    mkdir -p "$lanes"
    i=0
    while [ "$i" -lt "$count" ]; do
        (
            sh "$(dirname "$0")/copy-prefix.sh" "$base" "$lanes/$i" &&
                WINEPREFIX=$lanes/$i wineserver -p </dev/null >/dev/null 2>&1 &&
                WINEPREFIX=$lanes/$i wine "$hold" </dev/null >/dev/null 2>&1 &&
                touch "$lanes/$i/held"
        ) &
        i=$((i + 1))
    done
    wait
    i=0
    while [ "$i" -lt "$count" ]; do
        if [ ! -f "$lanes/$i/held" ]; then
            echo "lane $i could not be made" >&2
            exit 1
        fi
        i=$((i + 1))
    done
    echo 0 >"$lanes/next"
    echo "$count" >"$lanes/ready"
    ;;
stop)
    stop
    ;;
*)
    echo "usage: $0 start BUILD_DIR BASE_PREFIX COUNT HOLD_EXE | stop BUILD_DIR" >&2
    exit 2
    ;;
esac
