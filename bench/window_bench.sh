#!/usr/bin/env bash
# The console window under Xvfb: start to the first prompt drawn, and TYPE of
# a 93 MB file from the Enter to the next prompt drawn, beside the same TYPE
# headless, in turn. Target: the window at most 1.0 x the headless time.
set -euo pipefail
binary="${1:-build/tarnshell}"
render="$(dirname "$binary")/tests/window_render"
for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "window benchmark skipped: $tool is not installed"
        exit 0
    fi
done
if [ ! -x "$render" ]; then
    echo "window benchmark skipped: $render is not built (the tests build it)"
    exit 0
fi
python3 "$(dirname "$0")/window_timing.py" "$binary" "$render" 93
