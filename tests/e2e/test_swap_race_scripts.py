#!/usr/bin/env python3
"""A script started from a directory anyone may write to, under the swap
race: while RUN (a "#!" script) and PLAIN (a text file without "#!", which
/bin/sh runs) are typed 1,000 times each, a thread keeps exchanging each of
them with a symbolic link to a script outside the drive (renameat2 with
RENAME_EXCHANGE, so at every moment one of the two is there). Whatever the
launcher meets, the outside scripts never run; the inside ones must run some
of the time and the exchange must get in the way some of the time for the
rounds to mean anything."""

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

libc = ctypes.CDLL(None, use_errno=True)


def write(path, data, mode=0o644):
    with open(path, "wb") as handle:
        handle.write(data)
    os.chmod(path, mode)


def main():
    if len(sys.argv) != 2:
        print("usage: test_swap_race_scripts.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="tarnshell-script-swap-")
    try:
        drive, outside = os.path.join(root, "c"), os.path.join(root, "outside")
        shared = os.path.join(drive, "SHARED")
        os.makedirs(shared)
        os.makedirs(outside)
        os.chmod(shared, 0o777)
        marker = os.path.join(outside, "ran")
        write(os.path.join(shared, "RUN"), b"#!/bin/sh\necho INSIDE-RUN\n", 0o755)
        write(os.path.join(shared, "PLAIN"), b"echo INSIDE-PLAIN\n", 0o755)
        for name in ("RUN", "PLAIN"):
            body = b"echo OUTSIDE\ntouch " + marker.encode() + b"\n"
            write(os.path.join(outside, name), (b"#!/bin/sh\n" if name == "RUN" else b"") + body,
                  0o755)
            os.symlink(os.path.join(outside, name), os.path.join(shared, "ALT" + name))

        keys = (b"shared\\run\r" * ROUNDS + b"cd shared\r" + b"plain\r" * ROUNDS)

        stop = threading.Event()
        swaps = [0]

        def swap():
            pairs = [(os.fsencode(os.path.join(shared, name)),
                      os.fsencode(os.path.join(shared, "ALT" + name))) for name in ("RUN", "PLAIN")]
            while not stop.is_set():
                for one, other in pairs:
                    if libc.renameat2(AT_FDCWD, one, AT_FDCWD, other, RENAME_EXCHANGE) != 0:
                        raise OSError(ctypes.get_errno(), "renameat2")
                swaps[0] += 1

        env = {k: v for k, v in os.environ.items() if not k.startswith("TARNSHELL_DRIVE_")}
        env.update(TARNSHELL_DRIVE_C=drive, TERM="dumb", PATH="/usr/bin:/bin")
        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            result = subprocess.run([binary], input=keys, cwd=drive, env=env,
                                    capture_output=True, timeout=600)
        finally:
            stop.set()
            swapper.join()

        out = result.stdout.decode(errors="replace")
        problems = []
        if result.returncode != 255 or result.stderr:
            problems.append(f"exit {result.returncode}, stderr {result.stderr[:300]!r}")
        if "OUTSIDE" in out or os.path.exists(marker):
            problems.append(f"an outside script ran {out.count('OUTSIDE')} times")
        for name in ("RUN", "PLAIN"):
            ran = out.count("INSIDE-" + name)
            if ran == 0:
                problems.append(f"{name} never ran: {out[-300:]!r}")
            if ran == ROUNDS:
                problems.append(f"the exchange never got in the way of {name}")
        if swaps[0] < 1000:
            problems.append(f"only {swaps[0]} swaps")
        for problem in problems:
            print("FAIL", problem, file=sys.stderr)
        if not problems:
            print(f"{2 * ROUNDS} starts under {swaps[0]} swaps: no outside script ran")
        return 1 if problems else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
