#!/usr/bin/env python3
"""The line mode of a terminal without cursor addressing, under tmux.

Usage: test_line_mode_tmux.py PATH_TO_TARNSHELL

With TERM=dumb and with TERM unset, the prompt shows before anything is
typed, a typed line is echoed once (by the terminal), Ctrl+C is a key and
ends nothing, an arrow's escape sequence types nothing, and a DIR pause takes single keys without Enter.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, tmux_main  # noqa: E402
from test_terminal_tmux import Session  # noqa: E402


def rows(lines):
    return [line.rstrip() for line in lines]


def check(binary, drive, name, environment):
    session = Session(binary, drive, name, environment)
    try:
        session.wait_for(f"the prompt before typing ({name})",
                         lambda lines: rows(lines)[0] == "C:\\>")
        session.text("cd")
        session.keys("Enter")
        lines = session.wait_for(f"the answer to cd ({name})",
                                 lambda lines: "C:\\" in rows(lines)[1:3])
        shown = rows(lines)
        if shown[0] != "C:\\>cd":
            raise Failure(f"{name}: the typed line shows as {shown[0]!r}, not 'C:\\>cd'")
        if shown.count("C:\\>cd") != 1 or any("cdcd" in line for line in shown):
            raise Failure(f"{name}: the typed line is echoed twice: {shown[:6]}")
        # The next prompt shows at once, below the blank line.
        session.wait_for(f"the second prompt ({name})",
                         lambda lines: rows(lines)[1:4] == ["C:\\", "", "C:\\>"])

        # Ctrl+C is key 3: the line editor drops it and the shell goes on.
        session.keys("C-c")
        session.keys("Enter")
        session.wait_for(f"a prompt after Ctrl+C ({name})",
                         lambda lines: sum(1 for line in rows(lines)
                                           if line.startswith("C:\\>")) >= 3)
        if session.status() is not None:
            raise Failure(f"{name}: Ctrl+C ended the program (status {session.status()})")

        # An arrow and a function key give no character: their sequences
        # leave nothing in the line the terminal collected, so CD runs.
        session.keys("Up")
        session.text("cd")
        session.keys("F5", "Enter")
        session.wait_for(f"CD typed after an arrow and F5 ({name})",
                         lambda lines: rows(lines).count("C:\\") >= 2)
        if "Bad command or filename" in rows(session.screen()):
            raise Failure(f"{name}: an arrow's sequence reached the line: "
                          f"{rows(session.screen())}")

        # A key typed with the command pauses DIR at its first entry; Esc,
        # without Enter, ends it: no totals follow.
        session.text("dir\rp")
        session.wait_for(f"DIR to pause on a single key ({name})",
                         lambda lines: any(".PID" in line for line in rows(lines)))
        # An arrow at the pause is no key: it neither resumes nor ends DIR.
        session.keys("Up")
        time.sleep(0.5)
        shown = rows(session.screen())
        if any("bytes" in line for line in shown):
            raise Failure(f"{name}: DIR went on after the pause key: {shown}")
        if shown.index("C:\\>dir") < max(i for i, line in enumerate(shown)
                                           if line.startswith("C:\\>")):
            raise Failure(f"{name}: an arrow ended the paused DIR: {shown}")
        session.keys("Escape")
        lines = session.wait_for(f"Esc to end the paused DIR ({name})",
                                 lambda lines: rows(lines).count("C:\\>") >= 1 and
                                 rows(lines).index("C:\\>dir") < max(
                                     i for i, line in enumerate(rows(lines)) if line == "C:\\>"))
        if any("bytes" in line for line in rows(lines)):
            raise Failure(f"{name}: DIR wrote its totals after Esc: {rows(lines)}")
        session.text("exit")
        session.keys("Enter")
        status = session.wait_for_end(f"exit ({name})")
        if status != "0":
            raise Failure(f"{name}: exit ended with status {status}, not 0")
    finally:
        session.kill()


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-line-mode-")
    try:
        for i in range(3000):
            with open(os.path.join(drive, f"FILE{i:04d}.TXT"), "w") as handle:
                handle.write("x")
        check(binary, drive, "dumb", ["TERM=dumb"])
        # No entry in terminfo at all, as with TERM unset or empty.
        check(binary, drive, "empty", ["TERM="])
        check(binary, drive, "unknown", ["TERM=no-such-terminal"])
    finally:
        shutil.rmtree(drive, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(tmux_main(run, "line mode"))
