#!/usr/bin/env bash
# Start-up to the first prompt and EXIT, headless, side by side with an
# interactive bash that exits at once: the median of RUNS alternating runs
# (default 200: one run is a few milliseconds), LC_ALL=C and the output to
# /dev/null on both sides. Target: at most bash's time.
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
