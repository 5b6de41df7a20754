#!/usr/bin/env bash
# DIR of 100,000 long names by two builds of the shell, to tell whether a
# change slowed the listing: usage listing_compare.sh BEFORE AFTER [RUNS].
# Both binaries list the same directories, headless to /dev/null, in
# alternation (so a change in the machine's load falls on both alike), after
# one untimed round of each; it prints each one's median wall time and its
# spread, the ratio of the medians, and the same for the processor time (user
# and system) the shell used, which a busy machine disturbs less.
set -euo pipefail
before="$(realpath "$1")"
after="$(realpath "$2")"
runs="${3:-15}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$before" "$after" "$runs" <<'PY'
import hashlib, os, statistics, subprocess, sys, time
work, before, after, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def fill(directory, count, name_of):
    os.mkdir(directory)
    for i in range(count):
        with open(os.path.join(directory, name_of(i)), "w") as handle:
            handle.write("x" * (i % 97))

# The names of listing_bench.sh: varied ones, and ones sharing a prefix and
# an extension, whose aliases collide far more often.
cases = {
    "dir 100k": lambda i: f"{hashlib.md5(str(i).encode()).hexdigest()[:6]} notes on item {i} of the survey.txt",
    "dir 100k sp": lambda i: f"quarterly report {i:06d} of the northern region.txt",
}
for number, (name, name_of) in enumerate(cases.items()):
    fill(os.path.join(work, str(number)), 100_000, name_of)

def seconds(binary, directory):
    """Wall and processor seconds of one DIR."""
    environment = dict(os.environ, TARNSHELL_DRIVE_C=directory)
    start = time.perf_counter()
    child = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             env=environment)
    child.stdin.write(b"dir\r")
    child.stdin.close()
    _, _, usage = os.wait4(child.pid, 0)
    child.returncode = 0
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime

for number, name in enumerate(cases):
    directory = os.path.join(work, str(number))
    seconds(before, directory)
    seconds(after, directory)
    times = {before: [], after: []}
    for _ in range(runs):
        for binary in (before, after):
            times[binary].append(seconds(binary, directory))
    for kind, index in (("wall", 0), ("cpu", 1)):
        medians = {}
        for label, binary in (("before", before), ("after", after)):
            values = [run[index] for run in times[binary]]
            medians[label] = statistics.median(values)
            print(f"{name:11} {kind:4} {label:6} median {medians[label] * 1000:7.1f} ms "
                  f"({min(values) * 1000:.1f} to {max(values) * 1000:.1f}, {runs} runs)")
        print(f"{name:11} {kind:4} after / before {medians['after'] / medians['before']:.3f} "
              "(target at most 1.05)")
PY
