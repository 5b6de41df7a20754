#!/usr/bin/env bash
# Runs the libFuzzer targets built in BUILD (CMake option TARNSHELL_FUZZERS).
#
#   run_fuzzers.sh BUILD replay        every kept input once: the seed corpus
#                                      (corpus/TARGET/) and the inputs of
#                                      faults found and mended (regressions/TARGET/)
#   run_fuzzers.sh BUILD round         a fixed round: -seed=1 and a fixed number
#                                      of runs per target from the kept inputs,
#                                      so its result depends on the code alone
#   run_fuzzers.sh BUILD long HOURS    every target at once for HOURS (a decimal),
#                                      WORKERS processes each (default 1), nice'd;
#                                      new inputs under BUILD/fuzz-corpus/, finds
#                                      under BUILD/fuzz-artifacts/, logs under
#                                      BUILD/fuzz-logs/
#
# A target given in TARGETS (space-separated) limits any mode to those. A
# dictionary TARGET.dict beside the sources is given to that target.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build directory}" && pwd)"
mode="${2:?replay, round or long}"

# target  max_len  runs in the fixed round (all five take about three minutes
# on a 15-core machine shared with other builds)
TABLE="
parse_command_line_fuzzer  200 1500000
command_loop_fuzzer       2048   12000
name_map_fuzzer           4096  150000
path_resolution_fuzzer    2048   10000
command_arguments_fuzzer   160 2000000
program_screen_fuzzer     2048    4000
console_write_fuzzer      2048   40000
"

selected() {
    [ -z "${TARGETS:-}" ] || [[ " $TARGETS " == *" $1 "* ]]
}

dictionary() {
    [ ! -f "$here/$1.dict" ] || echo "-dict=$here/$1.dict"
}

kept_inputs() {
    local target="$1"
    for dir in "$here/corpus/$target" "$here/regressions/$target"; do
        [ -d "$dir" ] && find "$dir" -type f | sort
    done
}

replay() {
    local target="$1" binary="$build/tests/fuzz/$1"
    mapfile -t inputs < <(kept_inputs "$target")
    echo "== $target: ${#inputs[@]} kept inputs"
    [ "${#inputs[@]}" -gt 0 ] || return 0
    local log="$build/fuzz-replay-$target.log"
    "$binary" "${inputs[@]}" >"$log" 2>&1 || {
        tail -40 "$log" >&2
        echo "$target: a kept input fails (log: $log)" >&2
        return 1
    }
}

round() {
    local target="$1" max_len="$2" runs="$3" binary="$build/tests/fuzz/$1"
    local work="$build/fuzz-round/$target"
    rm -rf "$work" && mkdir -p "$work"
    echo "== $target: -seed=1 -runs=$runs"
    local seeds=("$here/corpus/$target")
    [ -d "$here/regressions/$target" ] && seeds+=("$here/regressions/$target")
    (cd "$work" && "$binary" -seed=1 -runs="$runs" -max_len="$max_len" -timeout=20 $(dictionary "$target") \
        -print_final_stats=1 "$work" "${seeds[@]}" >"$work.log" 2>&1) || {
        tail -40 "$work.log" >&2
        echo "$target: the fixed round found a fault (log: $work.log)" >&2
        return 1
    }
    grep -E '^stat::number_of_executed_units|^Done' "$work.log" || true
}

long() {
    local hours="${1:?hours}"
    local seconds
    seconds=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')
    local workers="${WORKERS:-1}"
    local bin="$build/fuzz-long-bin"
    # The runs start their processes afresh from these copies, so a rebuild
    # meanwhile does not pull the binary from under them.
    mkdir -p "$bin" "$build/fuzz-logs"
    local pids=()
    while read -r target max_len _; do
        [ -n "$target" ] && selected "$target" || continue
        cp "$build/tests/fuzz/$target" "$bin/$target.new" && mv -f "$bin/$target.new" "$bin/$target"
        mkdir -p "$build/fuzz-corpus/$target" "$build/fuzz-artifacts/$target"
        local seeds=("$here/corpus/$target")
        [ -d "$here/regressions/$target" ] && seeds+=("$here/regressions/$target")
        # The shell's own timing ends the log: the processor time of the
        # run and of every worker it started.
        (cd "$build/fuzz-artifacts/$target" && TIMEFORMAT="processor time: %U s user, %S s system, %R s elapsed" &&
            { time nice -n 10 "$bin/$target" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 \
                -ignore_ooms=1 -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
                -rss_limit_mb=2048 -artifact_prefix="$build/fuzz-artifacts/$target/" $(dictionary "$target") \
                "$build/fuzz-corpus/$target" "${seeds[@]}"; } >"$build/fuzz-logs/$target.log" 2>&1) &
        pids+=($!)
        echo "$target: $workers worker(s) for ${seconds}s, log $build/fuzz-logs/$target.log"
    done <<<"$TABLE"
    local status=0
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    summary
    return $status
}

# The last statistics line of each long run's log, and what it found.
summary() {
    while read -r target _; do
        [ -n "$target" ] && selected "$target" || continue
        local log="$build/fuzz-logs/$target.log"
        [ -f "$log" ] || continue
        echo "$target: $(grep -E '^#[0-9]+' "$log" | tail -1)"
        grep -E '^processor time' "$log" | sed 's/^/    /' || true
        find "$build/fuzz-artifacts/$target" -maxdepth 1 -type f -name 'crash-*' -o \
            -maxdepth 1 -type f -name 'timeout-*' -o -maxdepth 1 -type f -name 'oom-*' |
            sed 's/^/    found: /'
    done <<<"$TABLE"
}

case "$mode" in
    replay)
        status=0
        while read -r target _; do
            [ -n "$target" ] && selected "$target" || continue
            replay "$target" || status=1
        done <<<"$TABLE"
        exit $status
        ;;
    round)
        status=0
        while read -r target max_len runs; do
            [ -n "$target" ] && selected "$target" || continue
            round "$target" "$max_len" "$runs" || status=1
        done <<<"$TABLE"
        exit $status
        ;;
    long)
        long "${3:-}"
        ;;
    summary)
        summary
        ;;
    *)
        echo "unknown mode: $mode (replay, round, long or summary)" >&2
        exit 2
        ;;
esac
