#!/usr/bin/env python3
"""The terminal's title is kept on the xterm title stack, on a pseudo-terminal.

Usage: test_terminal_title.py PATH_TO_TARNSHELL

On an xterm-like terminal the shell pushes the title (CSI 22 t) before it
sets "Tarnshell" and pops it (CSI 23 t) at exit, after the screen is handed
back; a terminal that is not xterm-like gets neither.
"""

import os
import pty
import select
import shutil
import sys
import tempfile
import time


def session_output(binary, drive, term):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = term
        os.environ["TARNSHELL_DRIVE_C"] = drive
        os.execv(binary, [binary])
    output = b""
    sent = False
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        elif not sent and b"C:\\>" in output:
            os.write(fd, b"exit\r")
            sent = True
    os.waitpid(pid, 0)
    os.close(fd)
    return output


def main():
    if len(sys.argv) != 2:
        print("usage: test_terminal_title.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    drive = tempfile.mkdtemp(prefix="tarnshell-title-")
    try:
        output = session_output(binary, drive, "xterm-256color")
        push = output.find(b"\x1b[22t")
        title = output.find(b"Tarnshell")
        pop = output.rfind(b"\x1b[23t")
        if push < 0 or pop < 0:
            print(f"FAIL: no title push or pop in {output[-200:]!r}", file=sys.stderr)
            return 1
        if not push < title < pop or output.count(b"\x1b[23t") != 1:
            print(f"FAIL: push {push}, title {title}, pop {pop} out of order", file=sys.stderr)
            return 1
        if b"C:\\>" not in output[:pop]:
            print("FAIL: the title was popped before the shell ran", file=sys.stderr)
            return 1
        plain = session_output(binary, drive, "vt100")
        if b"\x1b[22t" in plain or b"\x1b[23t" in plain:
            print("FAIL: a terminal that is not xterm-like got the title stack", file=sys.stderr)
            return 1
    finally:
        shutil.rmtree(drive, ignore_errors=True)
    print("terminal title: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
