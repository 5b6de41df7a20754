#!/usr/bin/env bash
# DIR of 10,000 and 100,000 files with long names, headless to /dev/null, side
# by side with `ls -l` of the same directory (target: at most ls -l's time),
# with the peak memory of the 100,000 cases (target: at most 64 MiB); and TYPE
# of a 90 MB text file beside `fold -w 80` of it (target: at most fold's time).
# "dir 100k sp" is the same count of names sharing one prefix.
set -euo pipefail
binary="$(realpath "${1:-build/tarnshell}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
def fill(directory, count, name_of):
    os.mkdir(directory)
    for i in range(count):
        with open(os.path.join(directory, name_of(i)), "w") as handle:
            handle.write("x" * (i % 97))
# Long host names, so every one needs an alias. Varied names begin
# differently; the shared ones all begin with the same four characters and
# end in the same extension, so their aliases collide far more often.
def varied(i):
    return f"{hashlib.md5(str(i).encode()).hexdigest()[:6]} notes on item {i} of the survey.txt"
def shared(i):
    return f"quarterly report {i:06d} of the northern region.txt"
fill(os.path.join(root, "varied10000"), 10_000, varied)
fill(os.path.join(root, "varied100000"), 100_000, varied)
fill(os.path.join(root, "shared100000"), 100_000, shared)
text = os.path.join(root, "text")
os.mkdir(text)
line_words = ["lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"]
with open(os.path.join(text, "big.txt"), "w") as handle:
    written, n = 0, 0
    while written < 90_000_000:
        # Lines of 20 to 140 characters, some longer than a console row.
        line = " ".join(line_words[(n + k) % 8] for k in range(3 + n % 20)) + "\r\n"
        handle.write(line)
        written += len(line)
        n += 1
PY
printf 'dir\r' >"$work/dir.keys"
printf 'type big.txt\r' >"$work/type.keys"

# One run per case: "name|tarnshell command|reference command".
cases=(
    "dir 10k|TARNSHELL_DRIVE_C=$work/varied10000 $binary < $work/dir.keys > /dev/null|ls -l $work/varied10000 > /dev/null"
    "dir 100k|TARNSHELL_DRIVE_C=$work/varied100000 $binary < $work/dir.keys > /dev/null|ls -l $work/varied100000 > /dev/null"
    "dir 100k sp|TARNSHELL_DRIVE_C=$work/shared100000 $binary < $work/dir.keys > /dev/null|ls -l $work/shared100000 > /dev/null"
    "type 90 MB|TARNSHELL_DRIVE_C=$work/text $binary < $work/type.keys > /dev/null|fold -w 80 $work/text/big.txt > /dev/null"
)

mean_seconds() {  # command: the mean wall time of several runs
    if command -v hyperfine >/dev/null; then
        hyperfine --ignore-failure --warmup 1 --min-runs 5 --export-json "$work/run.json" --style none "$1" \
            >/dev/null 2>&1
        python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][0]['mean'])" \
            "$work/run.json"
    else
        python3 - "$1" <<'PY'
import subprocess, sys, time
runs = []
for _ in range(6):
    start = time.perf_counter()
    subprocess.run(sys.argv[1], shell=True, check=False)
    runs.append(time.perf_counter() - start)
print(sum(runs[1:]) / len(runs[1:]))
PY
    fi
}

declare -A shell_time
for entry in "${cases[@]}"; do
    IFS='|' read -r name ours reference <<<"$entry"
    mine=$(mean_seconds "$ours")
    theirs=$(mean_seconds "$reference")
    shell_time["$name"]=$mine
    python3 -c "
import sys
name, mine, theirs = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
reference = 'fold -w 80' if name.startswith('type') else 'ls -l'
print(f'{name:11} tarnshell {mine*1000:9.1f} ms   {reference:10} {theirs*1000:9.1f} ms   ratio {mine/theirs:5.2f} (target at most 1.00)')
" "$name" "$mine" "$theirs"
done
python3 -c "
import sys
small, large = float(sys.argv[1]), float(sys.argv[2])
print(f'dir growth 10k -> 100k: x{large/small:.1f} (10 x the entries)')
" "${shell_time[dir 10k]}" "${shell_time[dir 100k]}"

if [ -x /usr/bin/time ]; then
    for entry in "${cases[1]}" "${cases[2]}" "${cases[3]}"; do
        IFS='|' read -r name ours _ <<<"$entry"
        # The shell ends with 255 at the end of its input: not a failure here.
        kib=$( { /usr/bin/time -v bash -c "$ours" || true; } 2>&1 \
            | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
        python3 -c "
import sys
print(f'{sys.argv[1]:11} peak memory {int(sys.argv[2])/1024:6.1f} MiB (target at most 64 MiB)')
" "$name" "$kib"
    done
else
    echo "GNU time (/usr/bin/time) is not installed: no peak memory"
fi
