#!/bin/sh
# Makes each Wine prefix that has no registry yet, all at once, each with wineboot as the kind
# named beside it (win32 or win64), and waits until their servers have written the registries.
# Usage: make-prefixes.sh PREFIX KIND [PREFIX KIND ...]
set -u
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
made=""
while [ $# -ge 2 ]; do
    if [ ! -f "$1/system.reg" ]; then
        mkdir -p "$1"
        # Wine's own processes inherit wineboot's standard handles: none of the build's.
        (WINEPREFIX=$1 WINEARCH=$2 wineboot --init </dev/null >/dev/null 2>&1
         WINEPREFIX=$1 wineserver -w) &
        made="$made $1"
    fi
    shift 2
done
wait
for prefix in $made; do
    if [ ! -f "$prefix/system.reg" ]; then
        echo "wineboot made no registry in $prefix" >&2
        exit 1
    fi
done
