#!/bin/sh
# Runs a script in a throwaway Wine prefix, a copy of the build prefix (copy-prefix.sh), so real
# clients (cordctl, regsvr32, reg) can change the registry and drive C: without touching the
# shared prefix; prefixes running side by side share no journal. The prefix is removed afterwards.
# Usage: scratch-prefix.sh BASE_PREFIX SCRIPT [ARGS...]   (SCRIPT sees WINEPREFIX)
set -eu
base=$(cd "$1" && pwd)
shift
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cordreg-prefix.XXXXXX")
cleanup() {
    WINEPREFIX=$scratch wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
sh "$(dirname "$0")/copy-prefix.sh" "$base" "$scratch"
export WINEPREFIX="$scratch"
# The copy runs as the kind its base is (see wine-run.sh).
unset WINEARCH
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Under set -e a failing script ends this one with its status, through the trap. Once it has
# ended, the trap ends the session at once: left to end by itself (wineserver -w), the server
# idles for seconds first, and Wine's own processes (services, explorer) hold the caller's
# output open until then.
"$@"
