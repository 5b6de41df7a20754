#!/usr/bin/env bash
# COPY side by side with cp, headless, LC_ALL=C on both sides, on warm caches:
#   - one file of 512 MiB into an empty directory, beside `cp FILE DIR/`
#     (target: at most 1.0 x cp);
#   - COPY *.* of 10,000 files of 4 KiB into a fresh empty directory, beside
#     `cp -pr src/. dst/` into a fresh one (target: at most 1.0 x cp).
# The two sides alternate, RUNS times each (default 11, at least 11); the
# script prints each side's median and spread (lowest and highest run), the
# ratio of the medians and the spread of the pairs' ratios. Targets are
# removed between runs, untimed.
# The large file is also copied with `dd bs=32k`, the block size COPY uses,
# to show what the loop alone costs beside cp. CASES=one or CASES=many runs
# one case only.
set -euo pipefail
binary="$(realpath "${1:-build/tarnshell}")"
runs="${RUNS:-11}"
work="$(mktemp -d "${BENCH_DIR:-/tmp}/tarnshell-copy-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

LC_ALL=C python3 - "$binary" "$work" "$runs" <<'PY'
import os, shutil, statistics, subprocess, sys, time

binary, work, runs = sys.argv[1], sys.argv[2], max(11, int(sys.argv[3]))
env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TERM": "dumb", "HOME": work}

one = os.path.join(work, "one")
os.mkdir(one)
with open(os.path.join(one, "big.dat"), "wb") as handle:
    block = os.urandom(1 << 20)
    for _ in range(512):
        handle.write(block)
many = os.path.join(work, "many")
os.mkdir(many)
for i in range(10_000):
    with open(os.path.join(many, f"f{i:05d}.dat"), "wb") as handle:
        handle.write(os.urandom(4096))
with open(os.path.join(work, "one.keys"), "wb") as handle:
    handle.write(b"copy big.dat d:\\\rexit\r")
with open(os.path.join(work, "many.keys"), "wb") as handle:
    handle.write(b"copy *.* d:\\\rexit\r")


def timed(command, cwd, keys=None, extra_env=None):
    stdin = open(keys, "rb") if keys else subprocess.DEVNULL
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env={**env, **(extra_env or {})})
    elapsed = time.perf_counter() - start
    if keys:
        stdin.close()
    if result.returncode != 0:
        sys.exit(f"{command[0]} failed ({result.returncode}): {result.stderr.decode()[-400:]}")
    return elapsed, result.stdout


def fresh(name):
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)
    return path


def case(title, source, keys, reference, expected_line, check, loop_reference=None):
    shell_times, cp_times, loop_times = [], [], []
    # One untimed round of each warms the caches.
    for timed_round in [False] + [True] * runs:
        target = fresh("dst")
        elapsed, out = timed([binary], source, keys, {"TARNSHELL_DRIVE_C": source,
                                                      "TARNSHELL_DRIVE_D": target})
        if expected_line not in out:
            sys.exit(f"{title}: COPY did not end with {expected_line!r}: {out[-300:]!r}")
        check(target)
        if timed_round:
            shell_times.append(elapsed)
        target = fresh("dst")
        elapsed, _ = timed(reference(source, target), source)
        check(target)
        if timed_round:
            cp_times.append(elapsed)
        if loop_reference:
            target = fresh("dst")
            elapsed, _ = timed(loop_reference(source, target), source)
            check(target)
            if timed_round:
                loop_times.append(elapsed)
    shell, cp = statistics.median(shell_times), statistics.median(cp_times)
    print(f"{title}: {runs} alternating runs each")
    print(f"  COPY  median {shell:.3f} s  (spread {min(shell_times):.3f} - {max(shell_times):.3f})")
    print(f"  cp    median {cp:.3f} s  (spread {min(cp_times):.3f} - {max(cp_times):.3f})")
    if loop_times:
        loop = statistics.median(loop_times)
        print(f"  dd    median {loop:.3f} s  (spread {min(loop_times):.3f} - {max(loop_times):.3f})"
              f"  {loop / cp:.3f} x cp: the 32 KiB loop alone")
    pairs = sorted(a / b for a, b in zip(shell_times, cp_times))
    verdict = "met" if shell / cp <= 1.0 else "MISSED"
    print(f"  ratio {shell / cp:.3f} x cp (pairs {pairs[0]:.3f} - {pairs[-1]:.3f}, their median "
          f"{statistics.median(pairs):.3f}); target at most 1.0: {verdict}")


def one_check(target):
    if os.path.getsize(os.path.join(target, "big.dat")) != 512 << 20:
        sys.exit("the copy of big.dat is incomplete")


def many_check(target):
    if len(os.listdir(target)) != 10_000:
        sys.exit("not every file was copied")


cases = os.environ.get("CASES", "one,many").split(",")
if "one" in cases:
    case("copy of one 512 MiB file", one, os.path.join(work, "one.keys"),
         lambda source, target: ["cp", os.path.join(source, "big.dat"), target + "/"],
         b"1 file copied", one_check,
         lambda source, target: ["dd", "if=" + os.path.join(source, "big.dat"),
                                 "of=" + os.path.join(target, "big.dat"), "bs=32k",
                                 "status=none"])
if "many" in cases:
    case("copy *.* of 10,000 files of 4 KiB", many, os.path.join(work, "many.keys"),
         lambda source, target: ["cp", "-pr", source + "/.", target + "/"],
         b"10000 files copied", many_check)
PY
