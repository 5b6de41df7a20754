#!/usr/bin/env python3
"""A read that waits for data is ended by a key in the terminal front end.

Usage: test_blocked_read_tmux.py PATH_TO_TARNSHELL

/proc/kmsg is a regular file that, once drained, waits for the next kernel
message and can be polled: TYPE of it must show its heading and end on Esc,
COPY of it must end on Ctrl+C as for a read error of its source. Skipped
(77) where /proc/kmsg cannot be read (not root, or a container's kernel).
"""

import os
import shutil
import sys
import tempfile

from e2e_support import Failure, tmux_main
from test_terminal_tmux import Session

SKIPPED = 77


def drain_kernel_messages():
    """False when the file cannot be read here."""
    try:
        fd = os.open("/proc/kmsg", os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        while True:
            try:
                if not os.read(fd, 65536):
                    break
            except BlockingIOError:
                return True
            except OSError:
                return False
    finally:
        os.close(fd)
    return True


def prompt_after(lines, marker):
    """Whether a prompt follows the last row holding marker."""
    rows = [index for index, line in enumerate(lines) if marker in line]
    return bool(rows) and any(line.rstrip() == "C:\\>" for line in lines[rows[-1] + 1:])


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-blocked-")
    session = Session(binary, drive, "blocked", ["TARNSHELL_DRIVE_P=/proc"])
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")

        # The heading shows while the read waits, and only then is Esc sent.
        drain_kernel_messages()
        session.text("type p:\\kmsg\r")
        session.wait_for("TYPE's heading", lambda lines: any(
            "PRESS ANY KEY TO STOP/START SCROLL" in line for line in lines))
        session.keys("Escape")
        session.wait_for("the prompt after Esc ended TYPE",
                         lambda lines: prompt_after(lines, "PRESS ANY KEY"))

        drain_kernel_messages()
        session.text("copy p:\\kmsg\r")
        session.wait_for("COPY's first line", lambda lines: any(
            line.rstrip() == "Copying P:\\KMSG" for line in lines))
        session.keys("C-c")
        lines = session.wait_for("the read error line after Ctrl+C", lambda lines: any(
            line.rstrip() == "Error reading P:\\KMSG" for line in lines))
        session.wait_for("the prompt after the read error",
                         lambda lines: prompt_after(lines, "Error reading P:\\KMSG"))
        if any("file copied" in line for line in lines):
            raise Failure("COPY counted the file it did not finish")
        if os.path.exists(os.path.join(drive, "kmsg")):
            raise Failure("COPY left the part it wrote of KMSG")
    finally:
        session.kill()
        shutil.rmtree(drive, ignore_errors=True)


def main():
    if not drain_kernel_messages():
        print("/proc/kmsg cannot be read here: skipped")
        return SKIPPED
    return tmux_main(run, "blocked reads")


if __name__ == "__main__":
    sys.exit(main())
