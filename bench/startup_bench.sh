#!/usr/bin/env bash
# Start-up to the first prompt and EXIT, headless, side by side with an
# interactive bash that exits at once. Target: at most 2 x bash's time.
set -euo pipefail
binary="${1:-build/tarnshell}"
fixture="$(mktemp -d)"
trap 'rm -rf "$fixture"' EXIT
export TARNSHELL_DRIVE_C="$fixture"

if command -v hyperfine >/dev/null; then
    printf 'exit\r' >"$fixture/keys"
    hyperfine --warmup 5 --runs 200 --export-json "$fixture/startup.json" \
        "$binary < $fixture/keys" "bash --norc -i -c exit < /dev/null"
    python3 - "$fixture/startup.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
shell, bash = results[0]["mean"], results[1]["mean"]
print(f"tarnshell start-up and EXIT: {shell * 1000:.2f} ms")
print(f"bash --norc -i -c exit:      {bash * 1000:.2f} ms")
print(f"ratio: {shell / bash:.2f} (target at most 2.00)")
PY
else
    runs=200
    start=$(date +%s%N)
    for _ in $(seq $runs); do printf 'exit\r' | "$binary" >/dev/null; done
    middle=$(date +%s%N)
    for _ in $(seq $runs); do bash --norc -i -c exit </dev/null >/dev/null 2>&1; done
    end=$(date +%s%N)
    shell=$(( (middle - start) / runs / 1000 ))
    bash=$(( (end - middle) / runs / 1000 ))
    echo "tarnshell start-up and EXIT: ${shell} us"
    echo "bash --norc -i -c exit:      ${bash} us"
    python3 -c "print(f'ratio: {$shell / $bash:.2f} (target at most 2.00)')"
fi
