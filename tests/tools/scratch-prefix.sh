#!/bin/sh
# Runs a script in a throwaway Wine prefix whose registry starts as a copy of the build prefix's
# and whose drive C: is the build prefix's own, so real clients (cordctl, regsvr32, reg) can change
# the registry without touching the shared prefix. The prefix is removed afterwards.
# Usage: scratch-prefix.sh BASE_PREFIX SCRIPT [ARGS...]   (SCRIPT sees WINEPREFIX set)
set -eu
base=$(cd "$1" && pwd)
shift
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cordreg-prefix.XXXXXX")
cleanup() {
    WINEPREFIX=$scratch wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
mkdir -p "$scratch/dosdevices"
cp "$base"/system.reg "$base"/user.reg "$base"/userdef.reg "$base"/.update-timestamp "$scratch"/
ln -s "$base/drive_c" "$scratch/dosdevices/c:"
ln -s / "$scratch/dosdevices/z:"
export WINEPREFIX="$scratch"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
"$@"
status=$?
wineserver -w || true
exit $status
