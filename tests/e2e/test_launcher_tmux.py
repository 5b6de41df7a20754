#!/usr/bin/env python3
"""A started program and the terminal, in a detached tmux session.

Usage: test_launcher_tmux.py PATH_TO_TARNSHELL

The program gets a terminal (it reads a line typed at it), Ctrl+Z stops it
and brings the console back with the program's output kept and a line saying
it stopped, APPS lists it as stopped, resuming it hands the terminal back,
and once it ends the console returns to its prompt.
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, script, tmux_main  # noqa: E402
from test_terminal_tmux import Session  # noqa: E402


def has_line(text):
    return lambda lines: any(line.rstrip() == text for line in lines)


def prompt_after_empty_list(lines):
    rows = [line.rstrip() for line in lines]
    if "No programs are running." not in rows:
        return False
    return "C:\\>" in rows[rows.index("No programs are running."):]


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-launch-tmux-")
    got = os.path.join(drive, "got")
    bin_dir = os.path.join(drive, "BIN")
    os.makedirs(bin_dir)
    script(os.path.join(bin_dir, "ASK"),
           f"echo \"ASK SAYS $*\"; read line; printf '%s\\n' \"$line\" > '{got}'")
    # The tmux server, started by the session, hands its environment on.
    os.environ["PATH"] = bin_dir + ":/usr/bin:/bin"
    session = Session(binary, drive, "launch")
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")
        session.text("ask one")
        session.keys("Enter")
        session.wait_for("the program's own output", has_line("ASK SAYS one"))

        session.keys("C-z")
        # The program's output stays, with the terminal's echo of the key,
        # and the console says what happened.
        session.wait_for("the console to come back after Ctrl+Z",
                         lambda lines: [line.rstrip() for line in lines[:5]] ==
                         ["C:\\>ask one", "ASK SAYS one", "^Z",
                          "Stopped: ask (TASKMAN resumes it)", "C:\\>"])

        session.text("apps")
        session.keys("Enter")
        session.wait_for("APPS to list the stopped program", has_line("  1  stopped  ask one"))
        session.text("r 1")
        session.keys("Enter")
        # The program has the terminal's normal screen, the console's rows
        # above it and the cursor on the row after the resuming line.
        session.wait_for("the resumed program to hold the terminal",
                         lambda lines: session.tmux("display-message", "-p", "-t", session.name,
                                                    "#{alternate_on} #{cursor_y}").split() ==
                         ["0", str(next(i for i, line in enumerate(lines)
                                        if line.startswith("Task> r 1")) + 1)])

        session.text("Typed at the program")
        session.keys("Enter")
        session.wait_for("the console after the program ended", prompt_after_empty_list)
        with open(got, encoding="utf-8") as handle:
            if handle.read() != "Typed at the program\n":
                raise Failure("the program did not read the line typed at it")

        session.text("exit")
        session.keys("Enter")
        status = session.wait_for_end("exit")
        if status != "0":
            raise Failure(f"exit ended the program with status {status}, not 0")
    finally:
        session.kill()
        shutil.rmtree(drive, ignore_errors=True)


def main():
    return tmux_main(run, "launcher under a terminal")


if __name__ == "__main__":
    sys.exit(main())
