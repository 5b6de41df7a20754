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

# The unit tests one test suite to a process, side by side: one process of
# them all under valgrind takes many minutes, and a process holds state a
# test cannot take back (the task list's SIGCHLD handler and subreaper, once
# installed, and its zombies), which ctest never meets, since it runs each test in a
# process of its own. Valgrind cannot survive an execve that fails in a
# forked child (it kills the child instead of returning the error), so the
# one case that makes the exec itself fail for want of an interpreter is left
# out. Its execveat runs a descriptor's program by the path the descriptor
# had, so the race that swaps a program's directory while it starts is left
# out too: what it checks is the kernel's exec from a descriptor, which
# valgrind replaces; so are the names a script is handed to its interpreter
# by, as a script in a directory others may write to starts from its
# descriptor and is then given its path instead of /dev/fd/3. The other swap races are left out as well: valgrind runs
# one thread at a time, so a thousand rounds against the swapping thread take
# a quarter of an hour, and their paths are the ones the boundary's other
# tests walk.
exclude="*ExecFindsNoInterpreter*:*SwapRace*:*ScriptNames*"
failed=0
for binary in "$build/tests/tarnshell_tests" "$build/tests/tarnshell_fake_platform_tests"; do
    name=$(basename "$binary")
    "$binary" --gtest_list_tests | awk '/^[^ ]/ {print $1}' >"$logs/$name.suites"
    VALGRIND_OPTIONS=$options EXCLUDE=$exclude LOGS=$logs BINARY=$binary \
        xargs -P "$jobs" -I SUITE sh -c '
            log="$LOGS/$(printf %s "$1" | tr / _)log"
            valgrind $VALGRIND_OPTIONS "$BINARY" --gtest_brief=1 \
                --gtest_filter="$1*-$EXCLUDE" >"$log" 2>&1 || echo "$log" >>"$LOGS/failed"' \
        _ SUITE <"$logs/$name.suites"
    if [ -s "$logs/failed" ]; then
        while read -r log; do
            echo "--- $name: $(basename "$log") failed under valgrind:"
            cat "$log"
        done <"$logs/failed"
        rm "$logs/failed"
        failed=1
    else
        echo "$name: no memcheck error in $(wc -l <"$logs/$name.suites") test suites"
    fi
done

TARNSHELL_TEST_WRAPPER="valgrind $options" \
    ctest --test-dir "$build" -R '^session\.' --output-on-failure -j"$jobs" || failed=1
exit "$failed"
