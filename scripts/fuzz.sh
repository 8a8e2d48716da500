#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each one
# for a time budget, all at once; exits non-zero when any target finds a
# crash, leak, timeout or out-of-memory input.
#
# usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
#   targets: playlist clpi navigation demux subtitles ig menu_sound seek console image (default: all)
# Corpora grow in build-fuzz/corpus/<target> (seeded from the shared fixtures
# and the test writers on every run); logs in build-fuzz/logs/<target>.log;
# the inputs of findings in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-60}
if ! [[ $secs =~ ^[0-9]+$ ]] || [ "$secs" -eq 0 ]; then
    echo "usage: scripts/fuzz.sh [seconds per target] [target ...]" >&2
    exit 2
fi
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(playlist clpi navigation demux subtitles ig menu_sound seek console image)

# Longest input per target: a large playlist; a clip information file with
# some thousand entry points; navigation files of a few dozen objects; about
# 170 source packets; a few display sets; a menu of a few pages; a sound
# file of a few short sounds; 18 aligned units; a page of command lines; a
# small UDF image (its system area, descriptors and two files).
declare -A max_len=([playlist]=65536 [clpi]=65536 [navigation]=16384 [demux]=32768 [subtitles]=16384 [ig]=16384
    [menu_sound]=16384 [seek]=110596 [console]=8192 [image]=1048576)
for t in "${targets[@]}"; do
    [ -n "${max_len[$t]:-}" ] || { echo "fuzz.sh: unknown target $t" >&2; exit 2; }
done

build=build-fuzz
mkdir -p "$build"
if ! { CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DKINORO_FUZZ=ON -DKINORO_BENCHMARKS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo && ninja -C "$build" fuzz_seeds "${targets[@]/#/fuzz_}"; } \
        >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    echo "fuzz.sh: build failed" >&2
    exit 1
fi

rm -rf "$build/seeds" "$build/logs"
mkdir -p "$build/seeds" "$build/logs" "$build/findings"
"$build/fuzz/fuzz_seeds" "$build/seeds" ../shared

# The seek target's scratch disc lives here (tmpfs when there is one).
scratch_base=/dev/shm
[ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_base/kinoro-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export KINORO_FUZZ_TMP=$scratch
export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0

declare -A pids
for t in "${targets[@]}"; do
    corpus=$build/corpus/$t
    mkdir -p "$corpus"
    cp "$build/seeds/$t"/* "$corpus"/
    timeout $((secs + 120)) "$build/fuzz/fuzz_$t" -max_total_time="$secs" -max_len="${max_len[$t]}" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t-" "$corpus" >"$build/logs/$t.log" 2>&1 &
    pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
    rc=0
    wait "${pids[$t]}" || rc=$?
    log=$build/logs/$t.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    [ -n "$runs" ] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -1)
    if [ "$rc" -eq 0 ]; then
        result=ok
    else
        failed=1
        artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
        kind=$(grep -o -m1 -E 'ERROR: libFuzzer: [a-z-]+|ERROR: (AddressSanitizer|LeakSanitizer): [a-z-]+|runtime error|invariant broken: .*' "$log" || true)
        result="FAILED (exit $rc; ${kind:-see log}; input ${artifact:-none}; log $log)"
    fi
    printf '%-10s %12s executions  %s\n' "$t" "${runs:-?}" "$result"
done
exit $failed
