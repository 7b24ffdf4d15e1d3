#!/bin/bash
# The campaign behind `make fuzz`: fuzz worker programs of this build, in parallel, each in a
# registry sandbox of its own, under English and Japanese locales; the cases are split by seed,
# so a run is the same from the same FUZZ_SEED.
# usage: tests/tools/fuzz.sh BUILD_DIR PROGRAM CASES [WORKERS]
#   FUZZ_SEED (default 1) is the first seed; the tally goes to stdout, each worker's log to
#   BUILD_DIR/fuzz/PROGRAM-N.log. Exit 0 only when every worker passed.
set -u
build=$1
program=$2
cases=$3
workers=${4:-6}
first=${FUZZ_SEED:-1}
logs="$build/fuzz"
mkdir -p "$logs"
rm -f "$logs/$program"-*.log
locales=(en_US ja_JP)
per=$(((cases + workers - 1) / workers))
pids=()
start=$(date +%s)
for ((w = 0; w < workers; w++)); do
    locale=${locales[$((w % ${#locales[@]}))]}
    seed=$((first + w * per))
    count=$per
    if ((w * per + count > cases)); then count=$((cases - w * per)); fi
    ((count > 0)) || continue
    LANG=$locale.UTF-8 LC_ALL=$locale.UTF-8 \
        "$build/wine-run.sh" "$build/bin/$program.exe" --seed "$seed" --count "$count" \
        >"$logs/$program-$w.log" 2>&1 </dev/null &
    pids+=("$!:$w:$seed:$count")
done
# A worker's tally line, "NAME: N UNITS from seed S, F failed", N the cases it ran.
tally='^[^ ]+: ([0-9]+) [a-z ]+ from seed'
crashed=0 hung=0 failedworkers=0
for entry in "${pids[@]}"; do
    IFS=: read -r pid w seed count <<<"$entry"
    wait "$pid"
    rc=$?
    log="$logs/$program-$w.log"
    # A worker that ends without its tally died where its crash report could not run (a stack
    # overflow, a kill): a crash, whatever its exit code.
    if ((rc != 4)) && ! grep -qE "$tally" "$log"; then
        crashed=$((crashed + 1))
        echo "worker $w (exit $rc) ended without its tally, in seeds $seed to $((seed + count - 1)): $log"
        grep -qE '^CRASHED' "$log" || tail -3 "$log"
    else
        case $rc in
        0) ;;
        3) crashed=$((crashed + 1)) ;;
        4) hung=$((hung + 1)) ;;
        *) failedworkers=$((failedworkers + 1)) ;;
        esac
    fi
    if ((rc != 0)); then
        echo "worker $w (exit $rc): $log"
        grep -E '^(FAILED|CRASHED|HUNG)|rerun:' "$log" | head -20
    fi
done
done_cases=$(cat "$logs/$program"-*.log | sed -nE "s/$tally.*/\\1/p" |
    awk '{s += $1} END {print s + 0}')
wrong=$(cat "$logs/$program"-*.log | grep -c '^FAILED')
echo "$program: $done_cases of $cases cases in $(($(date +%s) - start)) s by ${#pids[@]} workers" \
    "from seed $first: $wrong failed, $crashed crashed, $hung hung"
((wrong == 0 && crashed == 0 && hung == 0 && failedworkers == 0 && done_cases == cases))
