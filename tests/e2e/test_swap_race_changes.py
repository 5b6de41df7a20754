#!/usr/bin/env python3
"""The commands that change files, under the swap race: while COPY, REN, DEL,
MD and RD work through C:\\SUB, a thread keeps exchanging that directory with
a symbolic link to a directory outside the drive (renameat2 with
RENAME_EXCHANGE, so at every moment one of the two is there). Whatever a
command meets, nothing outside is read, changed, made or removed: the outside
tree, its directory's time included, is the same afterwards, and no copy
holds its text. Some commands must succeed for the round to mean anything."""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import threading

ROUNDS = 1000
AT_FDCWD = -100
RENAME_EXCHANGE = 2
OLD_TIME = 981173106  # 2001-02-03, a time no change made during the run gives

libc = ctypes.CDLL(None, use_errno=True)


def write(path, data):
    with open(path, "wb") as handle:
        handle.write(data)


def tree(top):
    """Every path under top with its contents, and the directories' times."""
    found = {}
    for directory, subdirectories, files in os.walk(top):
        found[os.path.relpath(directory, top)] = os.lstat(directory).st_mtime_ns
        for name in files:
            with open(os.path.join(directory, name), "rb") as handle:
                found[os.path.relpath(os.path.join(directory, name), top)] = handle.read()
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: test_swap_race_changes.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="tarnshell-swap-")
    try:
        drive, other, outside = (os.path.join(root, name) for name in ("c", "d", "outside"))
        os.makedirs(os.path.join(drive, "SUB"))
        os.makedirs(other)
        os.makedirs(outside)
        write(os.path.join(drive, "KEEP.TXT"), b"inside keep\r\n")
        write(os.path.join(drive, "SUB", "VICTIM.TXT"), b"inside victim\r\n")
        # The outside holds every name the commands use, and one more that
        # only it has, so that whatever reaches it shows.
        for name in ("VICTIM.TXT", "MOVED.TXT", "GONE.TXT", "KEEP.TXT", "SECRET.TXT"):
            write(os.path.join(outside, name), b"OUTSIDE " + name.encode() + b"\r\n")
        os.utime(outside, (OLD_TIME, OLD_TIME))
        os.symlink(outside, os.path.join(drive, "SWAP"))
        before = tree(outside)

        keys = (b"copy sub\\secret.txt d:\\\r"
                b"copy keep.txt sub\\\r"
                b"ren sub\\victim.txt moved.txt\r"
                b"ren sub\\moved.txt victim.txt\r"
                b"copy keep.txt sub\\gone.txt\r"
                b"del sub\\gone.txt\r"
                b"md sub\\newdir\r"
                b"rd sub\\newdir\r") * ROUNDS

        stop = threading.Event()
        swaps = [0]

        def swap():
            old = os.fsencode(os.path.join(drive, "SUB"))
            new = os.fsencode(os.path.join(drive, "SWAP"))
            while not stop.is_set():
                if libc.renameat2(AT_FDCWD, old, AT_FDCWD, new, RENAME_EXCHANGE) != 0:
                    raise OSError(ctypes.get_errno(), "renameat2")
                swaps[0] += 1

        env = {k: v for k, v in os.environ.items() if not k.startswith("TARNSHELL_DRIVE_")}
        env.update(TARNSHELL_DRIVE_C=drive, TARNSHELL_DRIVE_D=other, TERM="dumb")
        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            result = subprocess.run([binary], input=keys, cwd=drive, env=env,
                                    capture_output=True, timeout=600)
        finally:
            stop.set()
            swapper.join()
        if os.path.islink(os.path.join(drive, "SUB")):
            os.rename(os.path.join(drive, "SUB"), os.path.join(root, "link"))
            os.rename(os.path.join(drive, "SWAP"), os.path.join(drive, "SUB"))

        out = result.stdout.decode(errors="replace")
        problems = []
        if result.returncode != 255 or result.stderr:
            problems.append(f"exit {result.returncode}, stderr {result.stderr[:300]!r}")
        prompts = out.count("C:\\>")
        if prompts < 8 * ROUNDS:
            problems.append(f"only {prompts} prompts: {out[-300:]!r}")
        if tree(outside) != before:
            problems.append(f"the outside changed: {sorted(tree(outside).items())}")
        if "OUTSIDE" in out:
            problems.append("the transcript shows outside text")
        for directory, _, files in os.walk(root):
            if directory.startswith(outside):
                continue
            for name in files:
                with open(os.path.join(directory, name), "rb") as handle:
                    if b"OUTSIDE" in handle.read():
                        problems.append(f"{os.path.join(directory, name)} holds outside text")
        if os.listdir(other):
            problems.append(f"D: holds {os.listdir(other)}")
        # The round means something only when the commands did reach the
        # inside directory, and the swap ran while they did.
        for line in ("1 file copied", "renamed to SUB\\MOVED.TXT", "1 file(s) erased"):
            if line not in out:
                problems.append(f"never {line!r}")
        if not os.path.isfile(os.path.join(drive, "SUB", "KEEP.TXT")):
            problems.append("no copy reached C:\\SUB")
        if swaps[0] < 1000:
            problems.append(f"only {swaps[0]} swaps")
        for problem in problems:
            print("FAIL", problem, file=sys.stderr)
        if not problems:
            print(f"{ROUNDS} rounds of COPY, REN, DEL, MD and RD under {swaps[0]} swaps: "
                  "nothing outside the drive was reached")
        return 1 if problems else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
