#!/bin/sh
# The slowest tests of the last ctest run and the time all its tests took together, from ctest's
# log of that run.
# Usage: test-times.sh BUILD_DIR [COUNT]   (COUNT: how many, 10 unless given)
set -eu
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
durations() {
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /^Test time = / { print $4, name }' "$log"
}
echo "The ${2:-10} slowest tests:"
durations | sort -rn | head -n "${2:-10}" | awk '{ printf "%9.2f s  %s\n", $1, $2 }'
durations | awk '{ total += $1 } END { printf "%9.2f s  all %d tests together\n", total, NR }'
