#!/bin/sh
# Runs a program RUNS times, JOBS at a time, under Wine in the build's prefix and counts the runs
# that ended other than with 0 (139 is the Unix SIGSEGV of the fault in watcher_exit_crash.cpp).
# usage: tests/tools/watcher-exit-crash.sh [PROGRAM [RUNS [JOBS]]]
#   PROGRAM  default build/bin/watcher_exit_crash.exe; build/bin/watcher_exit_waits.exe is the
#            same test with the project's test main
# Load the machine beside it (another `make test`) to see the fault: idle, it is rarer.
set -u
program=${1:-build/bin/watcher_exit_crash.exe}
runs=${2:-10000}
jobs=${3:-12}
: "${WINEPREFIX:=$PWD/build/wineprefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
log=$(mktemp)
seq "$runs" | xargs -P "$jobs" -I{} sh -c 'wine "$0" >/dev/null 2>&1; echo $?' "$program" >"$log"
echo "$program: $runs runs, $(grep -vcx 0 "$log") failed"
sort "$log" | uniq -c
rm -f "$log"
