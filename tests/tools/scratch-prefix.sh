#!/bin/sh
# Runs a script in a throwaway Wine prefix whose registry starts as a copy of the build prefix's
# and whose drive C: is the build prefix's own, so real clients (cordctl, regsvr32, reg) can change
# the registry without touching the shared prefix. The prefix is removed afterwards.
# With --own-drive-c, drive C: is the scratch prefix's own: its folders are new, its files links
# to the build prefix's, so that files a client installs (an installer's) stay in the scratch.
# Usage: scratch-prefix.sh [--own-drive-c] BASE_PREFIX SCRIPT [ARGS...]   (SCRIPT sees WINEPREFIX)
set -eu
own_drive_c=false
if [ "$1" = --own-drive-c ]; then
    own_drive_c=true
    shift
fi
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
if $own_drive_c; then
    cp -rs "$base/drive_c" "$scratch/drive_c"
    ln -s ../drive_c "$scratch/dosdevices/c:"
else
    ln -s "$base/drive_c" "$scratch/dosdevices/c:"
fi
ln -s / "$scratch/dosdevices/z:"
export WINEPREFIX="$scratch"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
"$@"
status=$?
wineserver -w || true
exit $status
