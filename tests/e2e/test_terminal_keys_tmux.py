#!/usr/bin/env python3
"""Keys and resizes of the terminal front end, under tmux.

Usage: test_terminal_keys_tmux.py PATH_TO_TARNSHELL

A non-ASCII key is one key at a TYPE pause; F3 after a partial line brings
back the rest of the line typed last; a terminal grown from 10 to 40 rows
shows the buffer above the cursor instead of blank rows; keys sent as another
terminal sends them still scroll (Home and End as a vt220's Find and Select
too), the keypad's keys type their characters, and unknown key sequences
type nothing.
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, rows, tmux_main  # noqa: E402
from test_listing_keys_tmux import HEADER, after_command, expect  # noqa: E402
from test_terminal_tmux import Session  # noqa: E402


def fill_short_view(session, count):
    """A 10-row terminal, then count lines that start no program (two rows
    each), so the buffer holds more than the view shows."""
    session.tmux("resize-window", "-t", session.name, "-x", "100", "-y", "10")
    for number in range(count):
        session.text(f"rem{number:02d}")
        session.keys("Enter")
    last = f"C:\\>rem{count - 1:02d}"
    session.wait_for("the last of the lines", lambda lines: any(
        line.startswith(last) for line in rows(lines)))


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-terminal-keys-")
    with open(os.path.join(drive, "THREE.TXT"), "wb") as f:
        f.write(b"one\r\ntwo\r\nthree\r\n")
    session = Session(binary, drive, "termkeys")
    try:
        session.wait_for("the first prompt", lambda lines: rows(lines)[0] == "C:\\>")

        # é pauses after the first line and Esc, the next key, ends TYPE; as
        # two keys it would pause and resume, and Esc would come a line later.
        shown = after_command(session, "type three.txt", "\u00e9\x1b",
                              "TYPE paused by a non-ASCII key")
        expect(shown, ["C:\\>type three.txt", *HEADER, "one", "", "C:\\>"],
               "a non-ASCII key pauses TYPE once")

        # F3 copies the last line from the cursor's column on.
        session.text("cd")
        session.keys("Enter")
        # A word no drive and no host PATH directory holds.
        session.text("zzecho is no command")
        session.keys("Enter")
        session.wait_for("the line to recall", lambda lines: sum(
            1 for line in rows(lines) if line == "Bad command or filename") >= 1)
        session.text("zzecho")
        session.keys("F3")
        session.wait_for("F3 to complete the partial line", lambda lines: sum(
            1 for line in rows(lines) if line == "C:\\>zzecho is no command") >= 2)
        session.keys("Enter")
        session.wait_for("the recalled line to run", lambda lines: sum(
            1 for line in rows(lines) if line == "Bad command or filename") >= 2)

        # Keys as other terminals send them (Home as ESC O H, End as ESC [ F,
        # which this TERM names otherwise) and a key no terminal description
        # names (ESC [ 9 9 ~) type nothing into the line.
        session.text("ab\x1bOH\x1b[F\x1b[99~c")
        session.wait_for("the escape sequences to type nothing",
                         lambda lines: "C:\\>abc" in rows(lines))
        session.keys("BSpace", "BSpace", "BSpace")

        # The keypad in application mode sends ESC O and a letter a key: its
        # digits and its Enter are typed as on the main keys.
        session.text("kp")
        session.keys("KP1", "KP.", "KP9", "KP-", "KPEnter")
        session.wait_for("the keypad's keys and Enter", lambda lines: "C:\\>kp1.9-" in rows(
            lines) and rows(lines).count("Bad command or filename") >= 3)

        # More rows than a 10-row terminal shows, then the terminal grows.
        fill_short_view(session, 30)
        session.tmux("resize-window", "-t", session.name, "-x", "100", "-y", "40")
        lines = session.wait_for("the grown view to show the rows above", lambda lines: len(
            lines) >= 40 and rows(lines)[0] != "" and rows(lines)[39] == "C:\\>")
        if sum(1 for line in rows(lines) if line == "") > 20:
            raise Failure("the grown view is mostly blank:\n" + "\n".join(rows(lines)))
        session.text("\x1bOH")
        session.wait_for("Home as ESC O H to show the top of the buffer",
                         lambda lines: rows(lines)[0] == "C:\\>type three.txt")
        session.text("\x1b[F")
        session.wait_for("End as ESC [ F to show the cursor again",
                         lambda lines: rows(lines)[39] == "C:\\>")
    finally:
        session.kill()

    # Under TERM=rxvt tmux's Home and End (ESC [ 1 ~, ESC [ 4 ~) are the vt220
    # keypad's Find and Select: they scroll as Home and End do.
    vt = Session(binary, drive, "vtkeys", ["TERM=rxvt"])
    try:
        vt.wait_for("the first prompt under rxvt", lambda lines: rows(lines)[0] == "C:\\>")
        fill_short_view(vt, 12)
        vt.keys("Home")
        vt.wait_for("Find (Home) to show the top of the buffer",
                    lambda lines: rows(lines)[0] == "C:\\>rem00")
        vt.keys("End")
        vt.wait_for("Select (End) to show the cursor again",
                    lambda lines: "C:\\>rem11" in rows(lines) and rows(lines)[0] != "C:\\>rem00")
    finally:
        vt.kill()
        shutil.rmtree(drive, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(tmux_main(run, "terminal keys"))
