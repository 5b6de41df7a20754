#!/usr/bin/env python3
"""The timing behind program_output_bench.sh: see there."""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The file's size and the pane's: SIZE_MB, COLUMNS and ROWS in the
# environment change them.
SIZE = int(os.environ.get("SIZE_MB", "20")) * 1_000_000
COLUMNS = int(os.environ.get("COLUMNS", "100"))
ROWS = int(os.environ.get("ROWS", "30"))
LAST_LINE = "THE END OF THE FILE"


def make_file(path):
    random.seed(1)
    words = ("the quick brown fox jumps over a lazy dog while seven wizards quietly "
             "judge boxing matches near the old harbour").split()
    lines = []
    size = 0
    while size < SIZE:
        line = " ".join(random.choice(words) for _ in range(random.randint(3, 12))) + "\n"
        lines.append(line)
        size += len(line)
    lines.append(LAST_LINE + "\n")
    with open(path, "w") as handle:
        handle.write("".join(lines))


class Pane:
    def __init__(self, name, command, environment):
        self.socket = f"tarnshell-bench-{os.getpid()}-{name}"
        self.name = name
        self.tmux("new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), "-s", name,
                  "env " + " ".join(environment) + " " + command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, timeout=30).stdout

    def rows(self):
        shown = [line.rstrip() for line in self.tmux("capture-pane", "-p", "-t", self.name)
                 .split("\n")]
        while shown and shown[-1] == "":
            shown.pop()
        return shown

    def wait_until(self, predicate, seconds=120):
        deadline = time.monotonic() + seconds
        while not predicate(self.rows()):
            if time.monotonic() > deadline:
                raise TimeoutError("\n".join(self.rows()))
            time.sleep(0.01)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def timed_cat(name, command, environment, prompt):
    pane = Pane(name, command, environment)
    try:
        pane.wait_until(lambda rows: bool(rows) and rows[-1] == prompt, 20)
        pane.tmux("send-keys", "-t", name, "-l", "cat big.txt")
        start = time.monotonic()
        pane.tmux("send-keys", "-t", name, "Enter")
        pane.wait_until(lambda rows: rows[-2:] == [LAST_LINE, prompt])
        return time.monotonic() - start
    finally:
        pane.close()


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    if shutil.which("tmux") is None:
        print("tmux is not installed: benchmark skipped")
        return 0
    root = tempfile.mkdtemp(prefix="tarnshell-bench-cat-")
    try:
        make_file(os.path.join(root, "big.txt"))
        common = [f"PATH=/usr/bin:/bin", "TERM=tmux-256color", f"HOME={root}"]
        shell_times, plain_times = [], []
        for _ in range(runs):
            shell_times.append(timed_cat(
                "shell", f"sh -c 'cd {root} && exec {binary}'",
                common + [f"TARNSHELL_DRIVE_C={root}"], "C:\\>"))
            plain_times.append(timed_cat(
                "plain", f"sh -c 'cd {root} && exec bash --norc --noprofile'",
                common + ["PS1='$ '"], "$"))
        shell, plain = statistics.median(shell_times), statistics.median(plain_times)

        def spread(times):
            return f"min {min(times):.2f} s, max {max(times):.2f} s"
        print(f"cat of {SIZE // 1_000_000} MB, {runs} alternating runs in a "
              f"{COLUMNS} x {ROWS} tmux pane")
        print(f"tarnshell:   median {shell:.2f} s ({spread(shell_times)})")
        print(f"plain shell: median {plain:.2f} s ({spread(plain_times)})")
        pairs = [a / b for a, b in zip(shell_times, plain_times)]
        print(f"ratio: {shell / plain:.2f} (target at most 1.30); the runs' pairs "
              f"{min(pairs):.2f} to {max(pairs):.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
