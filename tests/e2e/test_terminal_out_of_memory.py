#!/usr/bin/env python3
"""Out of memory in the terminal front end.

Usage: test_terminal_out_of_memory.py PATH_TO_TARNSHELL

With its address space limited, the shell starts on a pseudo-terminal and is
asked to list a directory too large for what is left. It must end with exit
code 1 and the line "tarnshell: run-time error: out of memory", after handing
the terminal back: the normal screen again, the terminal's modes as they
were before it started.
"""

import fcntl
import os
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

from e2e_support import skipped

LIMIT_KIB = 24000
ENTRIES = 100_000
LEAVE_ALTERNATE_SCREEN = b"\x1b[?1049l"
REPORT = b"tarnshell: run-time error: out of memory"


def read_until(master, seen, done, seconds):
    deadline = time.monotonic() + seconds
    while not done(seen):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            break
        ready, _, _ = select.select([master], [], [], remaining)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    return seen


def main():
    if len(sys.argv) != 2:
        print("usage: test_terminal_out_of_memory.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    with open(binary, "rb") as handle:
        image = handle.read()
    if any(mark in image for mark in (b"__asan_", b"__ubsan_", b"__tsan_")):
        return skipped("a sanitizer build reserves more address space than any limit allows")
    drive = tempfile.mkdtemp(prefix="tarnshell-oom-")
    for number in range(ENTRIES):
        open(os.path.join(drive, f"{number:06d} a name long enough to need an alias.txt"),
             "w").close()
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    modes_before = termios.tcgetattr(slave)
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "HOME": drive,
           "TARNSHELL_DRIVE_C": drive, "LANG": "C.UTF-8"}

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT_KIB * 1024, LIMIT_KIB * 1024))

    child = subprocess.Popen([binary], stdin=slave, stdout=slave, stderr=slave, env=env,
                             cwd=drive, start_new_session=True, preexec_fn=limit)
    problems = []
    try:
        seen = read_until(master, b"", lambda text: b"C:\\>" in text, 10)
        if b"C:\\>" not in seen:
            problems.append(f"no prompt within {LIMIT_KIB} KiB: {seen[-300:]!r}")
        else:
            os.write(master, b"dir\r")
            seen = read_until(master, seen, lambda text: REPORT in text, 30)
        try:
            status = child.wait(timeout=15)
        except subprocess.TimeoutExpired:
            status = None
        seen = read_until(master, seen, lambda text: False, 0.2)
        modes_after = termios.tcgetattr(slave)
        if status != 1:
            problems.append(f"exit {status}, not 1")
        if REPORT + b"\r\n" not in seen:
            problems.append(f"no report of the failure: {seen[-300:]!r}")
        elif LEAVE_ALTERNATE_SCREEN not in seen[:seen.index(REPORT)]:
            problems.append("the report came before the normal screen was back")
        if modes_after != modes_before:
            problems.append(f"terminal modes {modes_after[3]:#o}, before {modes_before[3]:#o}")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        os.close(master)
        os.close(slave)
        shutil.rmtree(drive, ignore_errors=True)
    for problem in problems:
        print(f"FAIL: {problem}", file=sys.stderr)
    if not problems:
        print("terminal out of memory: all checks passed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
