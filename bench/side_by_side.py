#!/usr/bin/env python3
"""Times a command beside a reference command in alternating runs.

    side_by_side.py NAME TARGET OURS REFERENCE [--runs N] [--json FILE] [--cwd DIR]

OURS and REFERENCE are command lines: leading NAME=VALUE words set the
environment, "< FILE" feeds the input, and the output always goes to
/dev/null; both run with LC_ALL=C, started directly rather than through a
shell, so neither pays for one. After a warm-up run of each, the two run in
turn N times (default 11), so that a change in the machine's load falls on
both. Prints the medians, their ratio and its spread (the range of the
middle half, and the least and greatest, of the N ratios of a run to the
reference run beside it) and whether the ratio is at most TARGET (0: no
target). --json writes the times for a later summary; --cwd runs both in
that directory.
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def parse(command):
    words = shlex.split(command)
    env = dict(os.environ, LC_ALL="C")
    argv, stdin = [], None
    i = 0
    while i < len(words):
        word = words[i]
        if word == "<":
            stdin = words[i + 1]
            i += 2
            continue
        if not argv and "=" in word and not word.startswith("="):
            key, value = word.split("=", 1)
            env[key] = value
        else:
            argv.append(word)
        i += 1
    return argv, env, stdin


def run_once(parsed, cwd=None):
    argv, env, stdin = parsed
    source = open(stdin, "rb") if stdin else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        subprocess.run(argv, env=env, stdin=source, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False, cwd=cwd)
        return time.perf_counter() - start
    finally:
        if stdin:
            source.close()


def spread(values):
    values = sorted(values)
    if len(values) >= 4:
        quarters = statistics.quantiles(values, n=4)
        return quarters[0], quarters[2], values[0], values[-1]
    return values[0], values[-1], values[0], values[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("name")
    parser.add_argument("target", type=float)
    parser.add_argument("ours")
    parser.add_argument("reference")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--json")
    parser.add_argument("--cwd")
    args = parser.parse_args()
    ours, reference = parse(args.ours), parse(args.reference)
    run_once(ours, args.cwd)
    run_once(reference, args.cwd)
    mine, theirs = [], []
    for _ in range(max(args.runs, 1)):
        mine.append(run_once(ours, args.cwd))
        theirs.append(run_once(reference, args.cwd))
    ratios = [a / b for a, b in zip(mine, theirs)]
    ratio = statistics.median(mine) / statistics.median(theirs)
    low, high, least, most = spread(ratios)
    verdict = ""
    if args.target > 0:
        verdict = f"   target at most {args.target:.2f}: {'met' if ratio <= args.target else 'MISSED'}"
    print(f"{args.name:13} {statistics.median(mine) * 1000:9.2f} ms beside "
          f"{statistics.median(theirs) * 1000:9.2f} ms   ratio {ratio:.2f} "
          f"(middle half {low:.2f}-{high:.2f}, all {least:.2f}-{most:.2f}, {len(ratios)} pairs)"
          f"{verdict}")
    if args.json:
        with open(args.json, "w") as handle:
            json.dump({"ours": mine, "reference": theirs}, handle)
    return 0


if __name__ == "__main__":
    sys.exit(main())
