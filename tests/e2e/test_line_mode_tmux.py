#!/usr/bin/env python3
"""The line mode of a terminal without cursor addressing, under tmux.

Usage: test_line_mode_tmux.py PATH_TO_TARNSHELL

With TERM=dumb and with TERM unset, the prompt shows before anything is
typed, a typed line is echoed once (by the terminal), Ctrl+C is a key and
ends nothing, an arrow's escape sequence types nothing, and a DIR pause
takes single keys without Enter. A program gets the real terminal and is
waited for; Ctrl+C ends it with the next prompt on a row below the echoed
^C, Ctrl+Z stops it with a line saying so, and EXIT resumes it before the
shell ends.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, script, rows, tmux_main  # noqa: E402
from test_programs_tmux import shows  # noqa: E402
from test_terminal_tmux import Session  # noqa: E402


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


def programs(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-line-mode-programs-")
    try:
        got = os.path.join(drive, "got")
        bin_dir = os.path.join(drive, "BIN")
        os.makedirs(bin_dir)
        script(os.path.join(bin_dir, "ASK"),
               f"echo \"asks $*\"; read line; printf '%s\\n' \"$line\" > '{got}'")
        pad = os.path.join(bin_dir, "PAD")
        script(pad, "sleep 30")
        # The tmux server, started by the session, hands its environment on.
        os.environ["PATH"] = bin_dir + ":/usr/bin:/bin"
        session = Session(binary, drive, "programs", ["TERM=dumb", f"VISUAL={pad}"])
        try:
            session.wait_for("the first prompt", lambda lines: rows(lines)[0] == "C:\\>")
            session.text("ask One")
            session.keys("Enter")
            session.wait_for("the program's line", shows("C:\\>ask One", "asks One"))
            # The program reads the terminal itself; the prompt waits for it.
            session.text("Typed at it")
            session.keys("Enter")
            session.wait_for("the prompt after the program",
                             shows("asks One", "Typed at it", "C:\\>"))
            with open(got, encoding="utf-8") as handle:
                if handle.read() != "Typed at it\n":
                    raise Failure("the program did not read the line typed at it")

            # Ctrl+C ends the program; the terminal's echo of it keeps its
            # row and the prompt starts on the next one.
            session.text("sleep 30")
            session.keys("Enter")
            time.sleep(0.5)
            session.keys("C-c")
            session.wait_for("the prompt after Ctrl+C ended the program",
                             shows("C:\\>sleep 30", "^C", "C:\\>"))

            session.text("sleep 30")
            session.keys("Enter")
            time.sleep(0.5)
            session.keys("C-z")
            session.wait_for("the stop line and the prompt",
                             shows("^Z", "Stopped: sleep (TASKMAN resumes it)", "C:\\>"))
            # EDIT's task goes by its own word, not by the editor's.
            session.text("edit notes.txt")
            session.keys("Enter")
            time.sleep(0.5)
            session.keys("C-z")
            session.wait_for("the editor's stop line",
                             shows("^Z", "Stopped: edit (TASKMAN resumes it)", "C:\\>"))
            session.text("exit")
            session.keys("Enter")
            session.wait_for("the resume before the end",
                             shows("Resuming sleep before Tarnshell ends"))
            time.sleep(0.3)
            if session.status() is not None:
                raise Failure("the shell ended without resuming the stopped program")
            session.keys("C-c")
            session.wait_for("the editor resumed in turn",
                             shows("^C", "Resuming edit before Tarnshell ends"))
            session.keys("C-c")
            status = session.wait_for_end("the resumed program's end")
            if status != "0":
                raise Failure(f"EXIT ended the shell with {status}, not 0")
        finally:
            session.kill()
    finally:
        shutil.rmtree(drive, ignore_errors=True)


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
        programs(binary)
    finally:
        shutil.rmtree(drive, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(tmux_main(run, "line mode"))
