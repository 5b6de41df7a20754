#!/usr/bin/env bash
# Start-up to the first prompt and EXIT, headless, side by side with an
# interactive bash that exits at once: the median of RUNS alternating runs
# (default 200: one run is a few milliseconds), LC_ALL=C and the output to
# /dev/null on both sides. Target: at most bash's time. Twice: in a small
# directory, and in `sub` under a parent of 100,000 long names, where the
# working directory's DOS name must not cost the parent's whole map.
set -euo pipefail
binary="$(realpath "${1:-build/tarnshell}")"
runs="${RUNS:-200}"
here="$(dirname "$0")"
fixture="$(mktemp -d)"
trap 'rm -rf "$fixture"' EXIT
printf 'exit\r' >"$fixture/keys"

echo "tarnshell beside bash --norc -i -c exit:"
python3 "$here/side_by_side.py" --runs "$runs" "start to EXIT" 1.0 \
    "TARNSHELL_DRIVE_C=$fixture $binary < $fixture/keys" "bash --norc -i -c exit < /dev/null"

python3 - "$fixture/crowded" <<'PY'
import os, sys
parent = sys.argv[1]
os.makedirs(os.path.join(parent, "sub"))
for i in range(100_000):
    open(os.path.join(parent, f"a rather long entry name number {i:06d}.txt"), "w").close()
PY
# C: is the host root here, so the DOS path runs through every parent.
python3 "$here/side_by_side.py" --runs "$runs" --cwd "$fixture/crowded/sub" \
    "start below 100k" 1.0 "$binary < $fixture/keys" "bash --norc -i -c exit < /dev/null"
