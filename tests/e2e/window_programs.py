"""Programs started from the console window under Xvfb: each runs on a
pseudo-terminal of the window's size, the window draws its screen while it
runs and sends it the keys typed there as a terminal encodes them, and what
it left on its normal screen stays in the console after it ends."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xvfb_support  # noqa: E402
from xvfb_support import Failure  # noqa: E402

ROWS = xvfb_support.ROWS


def write_program(drive, name, text):
    path = os.path.join(drive, name)
    with open(path, "w") as handle:
        handle.write(text)
    os.chmod(path, 0o755)


ASKER = """#!/bin/sh
echo "line 1"
echo "line 2"
printf 'name? '
read answer
echo "got $answer"
"""

# Many lines, then a wait for Enter: more than the window shows.
MANY = """#!/bin/sh
i=1
while [ $i -le 40 ]; do echo "n $i"; i=$((i + 1)); done
read answer
"""

# A full-screen program: the alternate screen, application cursor keys
# (arrows as ESC O A and so on), a coloured word; it names each key it gets
# and leaves on "q".
FULL_SCREEN = """#!/usr/bin/python3
import os, termios, tty
saved = termios.tcgetattr(0)
tty.setraw(0)
def out(text):
    os.write(1, text.encode())
out("before\\r\\n")
out("\\033[?1049h\\033[?1h\\033[H\\033[2J\\033[31mRED\\033[0m\\r\\nfull screen\\r\\n")
names = {"\\033OA": "up", "\\033OB": "down", "\\033OC": "right", "\\033OD": "left",
         "\\033[A": "cursor up", "\\033[15~": "F5", "\\r": "enter", "\\x7f": "backspace",
         "\\033x": "alt x", "\\x03": "ctrl c"}
pending = ""
while True:
    pending += os.read(0, 32).decode()
    if pending.startswith("q"):
        break
    for code in sorted(names, key=len, reverse=True):
        if pending.startswith(code):
            out(names[code] + "\\r\\n")
            pending = pending[len(code):]
            break
    else:
        if not pending.startswith("\\033") or len(pending) > 5:
            out("other " + repr(pending) + "\\r\\n")
            pending = ""
out("\\033[?1l\\033[?1049l")
termios.tcsetattr(0, termios.TCSADRAIN, saved)
out("after\\r\\n")
"""


def check_lines_kept(session, drive):
    write_program(drive, "ASKER", ASKER)
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("asker")
        shell.key("Return")
        # Drawn while it runs, below its command line, its cursor after the
        # question.
        shell.wait_for_rows(["C:\\>asker", "line 1", "line 2", "name? "], caret=(7, 4))
        shell.type("bob")
        shell.key("Return")
        expected = ["C:\\>asker", "line 1", "line 2", "name? bob", "got bob", "C:\\>"]
        shell.wait_for_rows(expected, caret=(5, 6))
        # The lines are the console's now: EXIT still works after them.
        shell.type("exit")
        shell.key("Return")
        if shell.wait_exit() != 0:
            raise Failure(f"EXIT after a program ended with {shell.process.returncode}")


def check_scrolled_back(session, drive):
    write_program(drive, "MANY", MANY)
    lines = ["C:\\>many"] + [f"n {number}" for number in range(1, 41)]
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("many")
        shell.key("Return")
        # The program's screen holds the last 24 lines and its cursor.
        shell.wait_for_rows(lines[-24:], caret=(1, 25))
        shell.key("shift+Prior")
        shell.wait_for_rows(lines[:25])
        shell.key("shift+Next")
        shell.wait_for_rows(lines[-24:], caret=(1, 25))
        shell.key("Return")
        # All 40 kept in the console, the command line above them.
        shell.wait_for_rows(lines[-23:] + ["", "C:\\>"], caret=(5, 25))
        shell.key("Home")
        shell.wait_for_rows(lines[:25])


def red_in_row(shot, cell, row, columns):
    width, height = cell
    for y in range(row * height, (row + 1) * height):
        for x in range(columns * width):
            red, green, blue = shot.pixel(x, y)
            if red > 120 and green < 60 and blue < 60:
                return True
    return False


def check_full_screen(session, drive):
    write_program(drive, "FULL", FULL_SCREEN)
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("full")
        shell.key("Return")
        # The alternate screen fills the window; the colour is the program's.
        # Row 1 holds the red word, compared by its colour.
        shell.wait_for_rows(["", "full screen"], caret=(1, 3), skip_rows={0})
        if not red_in_row(shell.screenshot(), session.cell, 0, 3):
            raise Failure("the program's red word is not drawn red")
        # Raw mode: Ctrl+C is a key like any other here.
        shell.key("Up", "Left", "F5", "BackSpace", "Return", "alt+x", "ctrl+c")
        shell.wait_for_rows(["", "full screen", "up", "left", "F5", "backspace", "enter", "alt x",
                             "ctrl c"], caret=(1, 10), skip_rows={0})
        shell.type("q")
        # Nothing of the alternate screen stays, the normal screen's lines do.
        shell.wait_for_rows(["C:\\>full", "before", "after", "C:\\>"], caret=(5, 4))
        shell.type("exit")
        shell.key("Return")
        if shell.wait_exit() != 0:
            raise Failure(f"EXIT after a full-screen program ended with "
                          f"{shell.process.returncode}")


def check_interrupted(session, drive):
    """Ctrl+C is the program's interrupt, not the shell's end."""
    write_program(drive, "SLEEPER", "#!/bin/sh\necho sleeping\nexec sleep 60\n")
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("sleeper")
        shell.key("Return")
        shell.wait_for_rows(["C:\\>sleeper", "sleeping"], caret=(1, 3))
        shell.key("ctrl+c")
        # The program's terminal echoes the interrupt, as any terminal does.
        shell.wait_for_rows(["C:\\>sleeper", "sleeping", "^C", "C:\\>"], caret=(5, 4))
        if not shell.running_after(0.3):
            raise Failure(f"Ctrl+C to a program ended the shell ({shell.process.returncode})")


def check_resized(session, drive):
    """The program's terminal is as high as the window, resized with it."""
    write_program(drive, "SIZES", "#!/bin/sh\nstty size\nread x\nstty size\n")
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("sizes")
        shell.key("Return")
        shell.wait_for_rows(["C:\\>sizes", "25 80"], caret=(1, 3))
        width, _ = shell.geometry()
        cell_height = session.cell[1]
        session.xdotool("windowsize", shell.window, str(width), str(12 * cell_height))
        deadline = time.monotonic() + 5
        while shell.geometry()[1] != 12 * cell_height and time.monotonic() < deadline:
            time.sleep(0.1)
        session.xdotool("windowsize", shell.window, str(width), str(ROWS * cell_height))
        deadline = time.monotonic() + 5
        while shell.geometry()[1] != ROWS * cell_height and time.monotonic() < deadline:
            time.sleep(0.1)
        session.xdotool("windowsize", shell.window, str(width), str(20 * cell_height))
        deadline = time.monotonic() + 5
        while shell.geometry()[1] != 20 * cell_height and time.monotonic() < deadline:
            time.sleep(0.1)
        # The resize reached the program before its next read of the size.
        time.sleep(0.5)
        shell.key("Return")
        session.xdotool("windowsize", shell.window, str(width), str(ROWS * cell_height))
        shell.wait_for_rows(["C:\\>sizes", "25 80", "", "20 80", "C:\\>"], caret=(5, 5))


def check_stopped(session, drive):
    """Ctrl+Z stops the program and says so; EXIT gives it the window again
    before the shell ends."""
    write_program(drive, "STOPPER", "#!/bin/sh\necho working\nread x\necho resumed $x\n")
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("stopper")
        shell.key("Return")
        shell.wait_for_rows(["C:\\>stopper", "working"], caret=(1, 3))
        shell.key("ctrl+z")
        stopped = ["C:\\>stopper", "working", "^Z", "Stopped: stopper (TASKMAN resumes it)"]
        shell.wait_for_rows(stopped + ["C:\\>"], caret=(5, 5))
        shell.type("exit")
        shell.key("Return")
        # The program goes on right below the notice, its cursor where its
        # terminal's was (after the echoed ^Z).
        resuming = stopped + ["C:\\>exit", "", "Resuming stopper before Tarnshell ends"]
        shell.wait_for_rows(resuming, caret=(3, 8))
        shell.type("now")
        shell.key("Return")
        if shell.wait_exit() != 0:
            raise Failure(f"EXIT with a stopped program ended with {shell.process.returncode}")


def run(session):
    with session.fixture() as drive:
        check_lines_kept(session, drive)
        check_scrolled_back(session, drive)
        check_full_screen(session, drive)
        check_interrupted(session, drive)
        check_resized(session, drive)
        check_stopped(session, drive)


if __name__ == "__main__":
    sys.exit(xvfb_support.main(run))
