#!/usr/bin/env bash
# `cat` of a 20 MB text file started from the terminal front end under tmux,
# timed from outside from the Enter to the prompt being back on the screen
# (the pass-through and the screen emulation both count), side by side with
# the same `cat` in a plain shell in a tmux pane timed the same way. Target:
# the median of at least 10 alternating runs at most 1.3 x the plain shell's.
# SIZE_MB, COLUMNS and ROWS change the file's size (20) and the pane's
# (100 x 30).
set -euo pipefail
binary="${1:-build/tarnshell}"
exec python3 "$(dirname "$0")/program_output_bench.py" "$binary" "${RUNS:-10}"
