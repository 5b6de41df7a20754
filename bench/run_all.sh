#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark binaries built from bench/*.cpp
# and the side-by-side scripts bench/*_bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load before each, since every figure depends on it.
for script in bench/*_bench.sh; do
    echo "== $script (load: $(cut -d' ' -f1-3 /proc/loadavg))"
    bash "$script" build/tarnshell
done
for source in bench/*.cpp; do
    [ -e "$source" ] || continue
    name="$(basename "$source" .cpp)"
    echo "== $name"
    "build/bench/$name"
done
