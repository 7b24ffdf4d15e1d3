#!/bin/sh
# Opens (start) or closes (stop) the Wine session of the browser tests; see browser_session_main.cpp.
# The prefix, made once, is a copy of the build prefix BASE (copy-prefix.sh), not a wineboot of
# its own.
# usage: browser_session.sh start|stop HELPER_EXE PREFIX BASE
set -u
action=$1
helper=$2
WINEPREFIX=$3
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
ready="$WINEPREFIX/drive_c/cordreg-browser-session.ready"

case "$action" in
start)
    # A session left by an interrupted run would still hold the prefix: end it first.
    wineserver -k 2>/dev/null
    wineserver -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        rm -rf "$WINEPREFIX"
        sh "$(dirname "$0")/../tools/copy-prefix.sh" "$(cd "$4" && pwd)" "$WINEPREFIX" || exit 1
    fi
    rm -f "$ready"
    # Detached from ctest's pipes: Wine's server and system processes start from this one.
    nohup wine "$helper" hold </dev/null >/dev/null 2>&1 &
    i=0
    while [ ! -f "$ready" ]; do
        i=$((i + 1))
        if [ "$i" -gt 240 ]; then
            echo "browser session did not start" >&2
            exit 1
        fi
        sleep 0.5
    done
    ;;
stop)
    wine "$helper" end </dev/null
    # The next start must not meet this session's server on its way out: in a session started
    # that way every Show answered 0. With no program left the server ends by itself within
    # seconds; one that does not is ended.
    if ! timeout 60 wineserver -w; then
        wineserver -k 2>/dev/null
        wineserver -w
    fi
    ;;
*)
    echo "usage: $0 start|stop HELPER_EXE PREFIX" >&2
    exit 2
    ;;
esac
