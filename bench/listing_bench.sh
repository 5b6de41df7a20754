#!/usr/bin/env bash
# DIR of 10,000 and 100,000 files with long names, headless to /dev/null, side
# by side with `ls -l` of the same directory (target: at most 0.8 x its time,
# and at most 12 x the 10,000 case's time for 10 x the entries), with the peak
# memory of the 100,000 cases (target: at most 64 MiB); and TYPE beside
# `fold -w 80` of the same file: 93 MB of CR LF lines of 20 to 140
# characters (target 0.6 x fold's time), 93 MB of LF lines of which 43 % are
# longer than a row (target 0.4) and 20 MB of accented UTF-8 text (target
# 0.6). "dir 100k sp" is the same count of names sharing one prefix. Each
# case is the median of RUNS alternating runs (default 11), LC_ALL=C on both
# sides.
set -euo pipefail
binary="$(realpath "${1:-build/tarnshell}")"
runs="${RUNS:-11}"
here="$(dirname "$0")"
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
    while written < 93_000_000:
        # Lines of 20 to 140 characters, some longer than a console row.
        line = " ".join(line_words[(n + k) % 8] for k in range(3 + n % 20)) + "\r\n"
        handle.write(line)
        written += len(line)
        n += 1
import random
rnd = random.Random(7)
words = ["lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
         "sed", "do", "eiusmod", "tempor"]
with open(os.path.join(text, "long.txt"), "w") as handle:
    written = 0
    while written < 93_000_000:
        # 43 % of the lines longer than the console's 80 columns.
        target = rnd.randint(81, 200) if rnd.random() < 0.43 else rnd.randint(10, 79)
        parts, length = [], 0
        while length < target:
            parts.append(rnd.choice(words))
            length += len(parts[-1]) + 1
        line = " ".join(parts)[:target] + "\n"
        handle.write(line)
        written += len(line)
accented = ["café", "naïve", "élève", "façade", "über", "Straße", "crème", "brûlée",
            "garçon", "déjà", "vu", "señor", "año", "smörgåsbord", "fjörd", "Ærø", "the", "of"]
with open(os.path.join(text, "accents.txt"), "w", encoding="utf-8") as handle:
    written = 0
    while written < 20_000_000:
        target = rnd.randint(10, 160)
        parts, length = [], 0
        while length < target:
            parts.append(rnd.choice(accented))
            length += len(parts[-1]) + 1
        line = " ".join(parts) + "\n"
        handle.write(line)
        written += len(line.encode())
PY
printf 'dir\r' >"$work/dir.keys"
printf 'type big.txt\r' >"$work/type.keys"
printf 'type long.txt\r' >"$work/long.keys"
printf 'type accents.txt\r' >"$work/accents.keys"

# One run per case: "name|target|tarnshell command|reference command".
cases=(
    "dir 10k|0|TARNSHELL_DRIVE_C=$work/varied10000 $binary < $work/dir.keys|ls -l $work/varied10000"
    "dir 100k|0.55|TARNSHELL_DRIVE_C=$work/varied100000 $binary < $work/dir.keys|ls -l $work/varied100000"
    "dir 100k sp|0.8|TARNSHELL_DRIVE_C=$work/shared100000 $binary < $work/dir.keys|ls -l $work/shared100000"
    "type 93 MB|0.6|TARNSHELL_DRIVE_C=$work/text $binary < $work/type.keys|fold -w 80 $work/text/big.txt"
    "type 93 MB lf|0.4|TARNSHELL_DRIVE_C=$work/text $binary < $work/long.keys|fold -w 80 $work/text/long.txt"
    "type 20 MB utf8|0.6|TARNSHELL_DRIVE_C=$work/text $binary < $work/accents.keys|fold -w 80 $work/text/accents.txt"
)

echo "tarnshell beside ls -l (dir) and fold -w 80 (type):"
for entry in "${cases[@]}"; do
    IFS='|' read -r name target ours reference <<<"$entry"
    python3 "$here/side_by_side.py" --runs "$runs" --json "$work/${name// /_}.json" \
        "$name" "$target" "$ours" "$reference"
done
# The growth pairs the runs of the two sizes in the order they were made.
python3 - "$work/dir_10k.json" "$work/dir_100k.json" <<'PY'
import json, statistics, sys
small, large = (json.load(open(path))["ours"] for path in sys.argv[1:3])
growth = statistics.median(large) / statistics.median(small)
each = sorted(b / a for a, b in zip(small, large))
verdict = "met" if growth <= 12 else "MISSED"
print(f"dir growth 10k -> 100k: x{growth:.1f} (all {each[0]:.1f}-{each[-1]:.1f}; "
      f"10 x the entries, target at most x12: {verdict})")
PY

if [ -x /usr/bin/time ]; then
    for entry in "${cases[1]}" "${cases[2]}" "${cases[3]}" "${cases[4]}" "${cases[5]}"; do
        IFS='|' read -r name _ ours _ <<<"$entry"
        # The shell ends with 255 at the end of its input: not a failure here.
        kib=$( { /usr/bin/time -v bash -c "$ours > /dev/null" || true; } 2>&1 \
            | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
        python3 -c "
import sys
print(f'{sys.argv[1]:11} peak memory {int(sys.argv[2])/1024:6.1f} MiB (target at most 64 MiB)')
" "$name" "$kib"
    done
else
    echo "GNU time (/usr/bin/time) is not installed: no peak memory"
fi
