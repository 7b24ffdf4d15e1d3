#!/bin/bash
# The repeated-calls part of `make fuzz`: each export of cordreg.dll called CALLS times in a
# process of its own (WORKERS at a time), heap bytes and handles compared before and after.
# usage: tests/tools/fuzz-calls.sh BUILD_DIR CALLS [WORKERS]; logs in BUILD_DIR/fuzz/calls-*.log
set -u
build=$1
calls=$2
workers=${3:-6}
logs="$build/fuzz"
mkdir -p "$logs"
rm -f "$logs"/calls-*.log
start=$(date +%s)
names=$("$build/wine-run.sh" "$build/bin/exports_fuzz.exe" --list | tr -d '\r')
echo "$names" | xargs -P "$workers" -I{} sh -c \
    '"$0/wine-run.sh" "$0/bin/exports_fuzz.exe" --calls "$1" {} >"$0/fuzz/calls-{}.log" 2>&1 </dev/null' \
    "$build" "$calls"
total=$(echo "$names" | wc -l)
flat=$(cat "$logs"/calls-*.log | tr -d '\r' | grep -c ', flat$')
echo "exports_fuzz: $calls calls of each of $total exports in $(($(date +%s) - start)) s:" \
    "$flat flat, $((total - flat)) not"
cat "$logs"/calls-*.log | tr -d '\r' | grep -v ', flat$' | head -20
((flat == total))
