#!/usr/bin/env python3
"""Headless from a terminal (a script piped in, the terminal the session's
own), a program that opens /dev/tty for a password gets no terminal and
fails at once, instead of stopping in the background for ever: the script
goes on; the same as the first program of a line.

Usage: test_tty_prompt_tmux.py PATH_TO_TARNSHELL
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, tmux_main  # noqa: E402
from test_terminal_tmux import quote  # noqa: E402

SECONDS = 30


def run(binary):
    root = tempfile.mkdtemp(prefix="tarnshell-tty-prompt-")
    socket = f"tarnshell-test-{os.getpid()}-ttyprompt"
    try:
        out = os.path.join(root, "out")
        status = os.path.join(root, "status")
        command = (f"printf 'cat /dev/tty\\rcat /dev/tty | cat\\recho after\\rexit\\r' | "
                   f"TARNSHELL_DRIVE_C={quote(root)} {quote(binary)} > {quote(out)} 2>&1; "
                   f"echo $? > {quote(status)}.tmp; mv {quote(status)}.tmp {quote(status)}")
        # The pane's terminal is the session's controlling terminal, as when
        # a user pipes a script into the shell.
        subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x", "100",
                        "-y", "30", "-s", "ttyprompt", "sh -c " + quote(command)],
                       check=True, timeout=10)
        deadline = time.monotonic() + SECONDS
        while not os.path.exists(status):
            if time.monotonic() > deadline:
                raise Failure("the script never went on past `cat /dev/tty`")
            time.sleep(0.05)
        with open(status) as handle:
            code = handle.read().strip()
        with open(out, encoding="utf-8", errors="replace") as handle:
            lines = handle.read().split("\n")
        if code != "0" or "after" not in lines or "C:\\>exit" not in lines:
            raise Failure(f"status {code}, transcript {lines!r}")
        # Alone and as a line's first stage.
        refused = [line for line in lines
                   if line.endswith("cat: /dev/tty: No such device or address")]
        if len(refused) != 2:
            raise Failure(f"cat did not report twice that it has no terminal: {lines!r}")
    finally:
        # A shell stuck on the stopped program ends with the server's hang-up.
        subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True, timeout=10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(tmux_main(run, "a terminal prompt run headless"))
