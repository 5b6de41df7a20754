#!/bin/sh
# Runs the unit tests and the transcript sessions under valgrind memcheck:
# any memory error or definite leak fails the run.
#   tests/valgrind_memcheck.sh BUILD_DIR JOBS
set -eu
build=${1:-build}
jobs=${2:-4}
here=$(cd "$(dirname "$0")" && pwd)
options="--quiet --error-exitcode=99 --suppressions=$here/valgrind.supp"
options="$options --leak-check=full --errors-for-leak-kinds=definite"
options="$options --show-leak-kinds=definite --track-origins=yes"
# A child between its fork and its exec runs only async-signal-safe calls; one
# whose exec is refused ends there, holding the shell's heap, which memcheck
# would report as that child's leaks.
options="$options --child-silent-after-fork=yes"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The unit tests in shards side by side: one process of them under valgrind
# takes minutes. Valgrind cannot survive an execve that fails in a forked
# child (it kills the child instead of returning the error), so the one case
# that makes the exec itself fail for want of an interpreter is left out. Its
# execveat runs a descriptor's program by the path the descriptor had, so the
# race that swaps a program's directory while it starts is left out too: what
# it checks is the kernel's exec from a descriptor, which valgrind replaces.
filter="-*ExecFindsNoInterpreter*:*SwapRaceStart*"
failed=0
for binary in "$build/tests/tarnshell_tests" "$build/tests/tarnshell_fake_platform_tests"; do
    name=$(basename "$binary")
    shard=0
    pids=""
    while [ "$shard" -lt "$jobs" ]; do
        GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
            valgrind $options "$binary" --gtest_brief=1 --gtest_filter="$filter" >"$logs/$name.$shard" 2>&1 &
        pids="$pids $!"
        shard=$((shard + 1))
    done
    shard=0
    for pid in $pids; do
        if ! wait "$pid"; then
            echo "--- $name shard $shard failed under valgrind:"
            cat "$logs/$name.$shard"
            failed=1
        fi
        shard=$((shard + 1))
    done
    [ "$failed" -ne 0 ] || echo "$name: no memcheck error in $jobs shards"
done

TARNSHELL_TEST_WRAPPER="valgrind $options" \
    ctest --test-dir "$build" -R '^session\.' --output-on-failure -j"$jobs" || failed=1
exit "$failed"
