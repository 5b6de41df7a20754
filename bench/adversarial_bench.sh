#!/usr/bin/env bash
# Two trees built to cost: `cd self`, with self a link to ".", typed 300 and
# 3,000 times (it stops at the longest DOS path; target: the 3,000 cost at
# most 12 x the 300, each command linear in the path), and DIR of 20
# directories of 50,000 long names one after the other (target: peak memory
# at most 96 MiB, the name maps' cache keeping no more than 64 MiB).
set -euo pipefail
binary="$(realpath "${1:-build/tarnshell}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/self"
ln -s . "$work/self/self"
python3 - "$work" <<'PY'
import os, sys
root = sys.argv[1]
for count in (300, 3000):
    with open(os.path.join(root, f"cd{count}.keys"), "w") as handle:
        handle.write("cd self\r" * count)
maps = os.path.join(root, "maps")
os.mkdir(maps)
for number in range(20):
    directory = os.path.join(maps, f"dir{number:02d}")
    os.mkdir(directory)
    for entry in range(50_000):
        open(os.path.join(directory, f"a rather long file name number {entry:06d}.text"), "w").close()
with open(os.path.join(root, "maps.keys"), "w") as handle:
    handle.write("".join(f"dir dir{number:02d}\\ /w\r" for number in range(20)))
PY

seconds() {  # command: its wall time, best of three
    python3 - "$1" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    start = time.perf_counter()
    subprocess.run(sys.argv[1], shell=True, check=False)
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(best)
PY
}

few=$(seconds "TARNSHELL_DRIVE_C=$work/self $binary < $work/cd300.keys > /dev/null")
many=$(seconds "TARNSHELL_DRIVE_C=$work/self $binary < $work/cd3000.keys > /dev/null")
python3 -c "
import sys
few, many = float(sys.argv[1]), float(sys.argv[2])
print(f'cd self x300 {few*1000:7.1f} ms   x3000 {many*1000:7.1f} ms   growth x{many/few:.1f} (target at most 12)')
" "$few" "$many"

if [ -x /usr/bin/time ]; then
    # The shell ends with 255 at the end of its input: not a failure here.
    kib=$( { /usr/bin/time -v bash -c "TARNSHELL_DRIVE_C=$work/maps $binary < $work/maps.keys > /dev/null" \
        || true; } 2>&1 | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
    python3 -c "
import sys
print(f'dir of 20 x 50,000 names: peak memory {int(sys.argv[1])/1024:6.1f} MiB (target at most 96 MiB)')
" "$kib"
else
    echo "GNU time (/usr/bin/time) is not installed: no peak memory"
fi
