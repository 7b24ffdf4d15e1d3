#!/bin/sh
# Runs a script in a throwaway Wine prefix whose registry starts as a copy of the build prefix's,
# so real clients (cordctl, regsvr32, reg) can change the registry without touching the shared
# prefix. Its drive C: is its own too: its folders are new, its files links to the build prefix's,
# so that files a client writes (an installer's files, the library's change journal below
# ProgramData) stay in the scratch; prefixes running side by side share no journal. The prefix is
# removed afterwards. --own-drive-c is accepted for the callers that name it.
# Usage: scratch-prefix.sh [--own-drive-c] BASE_PREFIX SCRIPT [ARGS...]   (SCRIPT sees WINEPREFIX)
set -eu
if [ "$1" = --own-drive-c ]; then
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
# Other tests create and remove temporary files in the base meanwhile: one that vanishes during
# the copy is not ours to miss, so only a copy without the Windows folder is a failure.
cp -rs "$base/drive_c" "$scratch/drive_c" 2>/dev/null || [ -d "$scratch/drive_c/windows" ]
ln -s ../drive_c "$scratch/dosdevices/c:"
ln -s / "$scratch/dosdevices/z:"
export WINEPREFIX="$scratch"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
"$@"
status=$?
wineserver -w || true
exit $status
