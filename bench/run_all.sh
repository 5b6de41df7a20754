#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark binaries built from bench/*.cpp
# and the side-by-side scripts bench/*_bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
for script in bench/*_bench.sh; do
    echo "== $script"
    bash "$script" build/tarnshell
done
for source in bench/*.cpp; do
    [ -e "$source" ] || continue
    name="$(basename "$source" .cpp)"
    echo "== $name"
    "build/bench/$name"
done
