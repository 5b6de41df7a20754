#!/usr/bin/env python3
"""The terminal a program gets from the terminal front end, in tmux panes of
100x30 and 200x50 started from a shell as a user starts Tarnshell: the
program shows below the console's rows, never on what the terminal held
before; a line the program's terminal wrapped is kept as one line wrapped at
80; a program killed with its terminal modes set leaves none of them behind,
in the console or after EXIT, and a line says how it ended; a resize during a
full-screen program leaves no blank rows.

Usage: test_program_screen_tmux.py PATH_TO_TARNSHELL
"""

import os
import shlex
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, script, tmux_main  # noqa: E402
import test_terminal_tmux  # noqa: E402
from test_terminal_tmux import Session  # noqa: E402

PROMPT = "C:\\>"


class ShellPane(Session):
    """A pane whose shell clears the terminal, writes a line, runs Tarnshell
    (through the wrapper that records its pid and status) and, once it has
    ended, runs `cat -v`, which shows what reaches the terminal's reader."""

    def __init__(self, binary, drive, name, width, height):
        self.socket = f"tarnshell-test-{os.getpid()}-{name}"
        self.name = name
        self.status_file = os.path.join(drive, f"{name}.status")
        self.pid_file = os.path.join(drive, f"{name}.pid")
        wrapped = " ".join(shlex.quote(part) for part in [
            "env", f"TARNSHELL_DRIVE_C={drive}", sys.executable,
            os.path.abspath(test_terminal_tmux.__file__), "--wrap", self.status_file,
            self.pid_file, binary])
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height), "-s", name,
                  f"sh -c {shlex.quote(f'clear; echo OLD-OUTPUT; {wrapped}; exec cat -v')}")

    def flags(self, *names):
        text = " ".join("#{" + name + "}" for name in names)
        return self.tmux("display-message", "-p", "-t", self.name, text).split()


def rows(lines):
    return [line.rstrip() for line in lines]


def typed(session, line):
    session.text(line)
    session.keys("Enter")


def last_prompt_after(*expected):
    expected = list(expected) + [PROMPT]

    def check(lines):
        shown = rows(lines)
        while shown and shown[-1] == "":
            shown.pop()
        return shown[-len(expected):] == expected
    return check


def start(binary, drive, name, width, height):
    session = ShellPane(binary, drive, name, width, height)
    session.wait_for("the first prompt", lambda lines: rows(lines)[0] == PROMPT)
    return session


def program_below_the_console(binary, drive):
    """The stale screen: the program's prompt below DIR's rows and its own
    command line, and nothing of what the terminal showed before."""
    session = start(binary, drive, "stale", 100, 30)
    try:
        typed(session, "dir")
        session.wait_for("DIR's listing", lambda lines: any("bytes free" in line
                                                            for line in lines))
        session.text("python3 -q")
        before = session.wait_for("the typed command line",
                                  lambda lines: PROMPT + "python3 -q" in rows(lines))
        session.keys("Enter")
        before = rows(before)
        command_row = before.index(PROMPT + "python3 -q")
        expected = before[:command_row + 1] + [">>>"]
        expected += [""] * (30 - len(expected))
        shown = session.wait_for("python's prompt below the command line",
                                 lambda lines: rows(lines)[command_row + 1:command_row + 2] ==
                                 [">>>"])
        for number, (got, wanted) in enumerate(zip(rows(shown), expected)):
            if got != wanted:
                raise Failure(f"row {number} shows {got!r} while python waits, not {wanted!r}; "
                              "the screen:\n" + "\n".join(shown))
        if session.flags("alternate_on") != ["0"]:
            raise Failure("the program does not have the terminal's normal screen")

        typed(session, "exit()")
        session.wait_for("the console with python's line kept",
                         last_prompt_after(PROMPT + "python3 -q", ">>> exit()"))

        # Back from its alternate screen, a program finds the console's rows.
        session.text("altback")
        before = rows(session.wait_for("the typed command line",
                                       lambda lines: PROMPT + "altback" in rows(lines)))
        session.keys("Enter")
        command_row = before.index(PROMPT + "altback")
        shown = rows(session.wait_for("the line after the alternate screen",
                                      lambda lines: "back on the normal screen" in rows(lines)))
        if shown[:command_row + 2] != before[:command_row + 1] + ["back on the normal screen"]:
            raise Failure("the normal screen after the alternate one lacks the console's rows:\n" +
                          "\n".join(shown))
        open(os.path.join(drive, "release-altback"), "w").close()
        session.wait_for("the console after the alternate screen",
                         last_prompt_after(PROMPT + "altback", "back on the normal screen"))

        # After CLS a program finds a clear screen, with no earlier program's
        # rows on it.
        typed(session, "cls")
        session.wait_for("the cleared console", lambda lines: rows(lines)[0] == PROMPT and
                         all(line == "" for line in rows(lines)[1:]))
        typed(session, "hold")
        shown = session.wait_for("the holding program's line",
                                 lambda lines: rows(lines)[:2] == [PROMPT + "hold", "holding"])
        if any(rows(shown)[2:]):
            raise Failure("rows of earlier output show below the program:\n" +
                          "\n".join(shown))
        open(os.path.join(drive, "release"), "w").close()
        session.wait_for("the console after the holding program",
                         last_prompt_after(PROMPT + "hold", "holding"))
        if any("OLD-OUTPUT" in line for line in session.screen()):
            raise Failure("what the terminal held before Tarnshell started shows")
    finally:
        session.kill()


def wrapped_line_kept_whole(binary, drive, width, height):
    session = start(binary, drive, f"wrap{width}", width, height)
    try:
        typed(session, "python3 -c \"print('0123456789'*15)\"")
        session.wait_for(f"the 150 characters kept as rows of 80 and 70 at {width} columns",
                         last_prompt_after("0123456789" * 8, "0123456789" * 7))
    finally:
        session.kill()


def killed_program_leaves_no_modes(binary, drive):
    session = start(binary, drive, "modes", 100, 30)
    flags = ("mouse_any_flag", "mouse_standard_flag", "mouse_button_flag", "mouse_all_flag",
             "mouse_sgr_flag", "mouse_utf8_flag", "keypad_cursor_flag", "keypad_flag",
             "cursor_flag", "alternate_on", "insert_flag", "wrap_flag")
    try:
        console_flags = session.flags(*flags)
        typed(session, "modes")
        pid_file = os.path.join(drive, "modes.pid")
        deadline = time.monotonic() + 10
        while session.flags("mouse_any_flag") != ["1"] or not os.path.exists(pid_file):
            if time.monotonic() > deadline:
                raise Failure("the program never turned mouse reporting on")
            time.sleep(0.05)
        with open(pid_file) as handle:
            os.kill(int(handle.read()), signal.SIGKILL)
        session.wait_for("the console after the program was killed",
                         last_prompt_after(PROMPT + "modes", "modes ended: Killed"))
        if session.flags(*flags) != console_flags:
            raise Failure(f"the console runs with the program's modes: {flags} are "
                          f"{session.flags(*flags)}, not {console_flags} as before it")

        typed(session, "exit")
        session.wait_for_end("EXIT")
        session.wait_for("the shell after Tarnshell", lambda lines: True)
        left = session.flags("mouse_any_flag", "keypad_cursor_flag", "cursor_flag",
                             "alternate_on", "insert_flag", "wrap_flag")
        if left != ["0", "0", "1", "0", "0", "1"]:
            raise Failure(f"after EXIT the terminal keeps modes: {left}")
        # Bracketed paste is off: a paste reaches the reader as it is.
        session.tmux("set-buffer", "-b", "probe", "PASTED")
        session.tmux("paste-buffer", "-p", "-b", "probe", "-t", session.name)
        session.keys("Enter")
        shown = session.wait_for("the pasted line read back",
                                 lambda lines: sum("PASTED" in line for line in lines) >= 2)
        if any("200~" in line for line in shown):
            raise Failure("bracketed paste stayed on after EXIT:\n" + "\n".join(shown))
    finally:
        session.kill()


def resize_during_full_screen_then_stop(binary, drive):
    session = start(binary, drive, "shrink", 100, 30)
    try:
        typed(session, "full")
        session.wait_for("the full-screen program's bottom row",
                         lambda lines: rows(lines)[29:30] == ["bottom row"])
        session.tmux("resize-window", "-t", session.name, "-x", "100", "-y", "24")
        session.wait_for("the program redrawn after the shrink",
                         lambda lines: rows(lines)[23:24] == ["bottom row"])
        session.keys("C-z")
        session.wait_for("the stop line right below the command line",
                         last_prompt_after(PROMPT + "full", "Stopped: full (TASKMAN resumes it)"))
    finally:
        session.kill()


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-program-screen-")
    try:
        bin_dir = os.path.join(drive, "BIN")
        os.makedirs(bin_dir)
        for number in range(3):
            with open(os.path.join(drive, f"FILE{number}.TXT"), "w") as handle:
                handle.write("text\n")
        script(os.path.join(bin_dir, "HOLD"),
               f"echo holding; i=0; while [ ! -e '{drive}/release' ] && [ $i -lt 400 ]; do "
               "sleep 0.05; i=$((i+1)); done")
        script(os.path.join(bin_dir, "ALTBACK"),
               "printf '\\033[?1049h\\033[2J\\033[HON THE ALTERNATE SCREEN'; sleep 0.2; "
               "printf '\\033[?1049l'; echo back on the normal screen; "
               f"i=0; while [ ! -e '{drive}/release-altback' ] && [ $i -lt 400 ]; do "
               "sleep 0.05; i=$((i+1)); done")
        # Every kind of mode a full-screen program sets, then it waits to be
        # killed.
        script(os.path.join(bin_dir, "MODES"),
               "printf '\\033[?1049h\\033[?1000h\\033[?1002h\\033[?1003h\\033[?1006h"
               "\\033[?1005h\\033[?2004h\\033[?1004h\\033[?1h\\033=\\033[?25l\\033[4h"
               "\\033[?7l\\033(0\\033[5 q'; "
               f"echo $$ > '{drive}/modes.pid'; exec sleep 60")
        # Draws its last row wherever the bottom is, after every resize.
        script(os.path.join(bin_dir, "FULL"),
               "trap 'draw' WINCH; draw() { printf '\\033[H\\033[2J\\033[%s;1Hbottom row' "
               "$(stty size | cut -d' ' -f1); }; printf '\\033[?1049h'; draw; "
               "i=0; while [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done")
        os.environ["PATH"] = bin_dir + ":/usr/bin:/bin"
        program_below_the_console(binary, drive)
        wrapped_line_kept_whole(binary, drive, 100, 30)
        wrapped_line_kept_whole(binary, drive, 200, 50)
        killed_program_leaves_no_modes(binary, drive)
        resize_during_full_screen_then_stop(binary, drive)
    finally:
        shutil.rmtree(drive, ignore_errors=True)


def main():
    return tmux_main(run, "programs on the terminal's screen")


if __name__ == "__main__":
    sys.exit(main())
