"""The console window under Xvfb as a user types and clicks: Ctrl+C is a key,
not the end; the close button ends with 255; pastes type into the current
line only and run nothing; a selection is copied to both X selections; a
bell with no sound to play rings the X bell."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xvfb_support  # noqa: E402
from xvfb_support import BellCounter, Failure, SelectionOwner, read_selection  # noqa: E402

# The sound theme's bell cannot play here, so the window rings the X bell.
NO_SOUND = {"CANBERRA_DRIVER": "alsa", "CANBERRA_DEVICE": "tarnshell-no-such-device"}


def expect_exit(shell, code, what):
    got = shell.wait_exit()
    if got != code:
        raise Failure(f"{what}: exit code {got}, not {code}; stderr "
                      f"{shell.process.stderr.read().decode()!r}")


def check_control_keys(session, drive):
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.key("ctrl+c", "ctrl+z", "ctrl+break")
        if not shell.running_after(0.5):
            raise Failure(f"Ctrl+C ended the window (exit code {shell.process.returncode})")
        # Control keys are no characters of the line; the line goes on.
        shell.type("dir")
        shell.key("BackSpace", "BackSpace")
        shell.type_character("é")
        shell.wait_for_rows(["C:\\>dé"], caret=(7, 1))
        shell.key("BackSpace", "BackSpace")
        # F3 brings back the rest of the line typed last.
        shell.type("dir x.y")
        shell.key("Return")
        shell.wait_for_rows(["C:\\>dir x.y", "File not found", "", "C:\\>"], caret=(5, 4))
        shell.type("dir")
        shell.key("F3")
        shell.wait_for_rows(["C:\\>dir x.y", "File not found", "", "C:\\>dir x.y"],
                            caret=(12, 4))
        shell.key("Return")
        shell.type("exit")
        shell.key("Return")
        expect_exit(shell, 0, "EXIT after Ctrl+C")


def check_close_button(session, drive):
    # A hang-up or SIGTERM is the window closed too, as in the other front
    # ends; each must wake the shell waiting for a key at once.
    for how in ("close button", "SIGHUP", "SIGTERM"):
        with session.start(drive) as shell:
            shell.wait_for_rows(["C:\\>"], caret=(5, 1))
            if how == "close button":
                shell.close_button()
            else:
                shell.process.send_signal(getattr(signal, how))
            expect_exit(shell, 255, f"the {how} at the prompt")


def check_close_hangs_up_programs(session, drive):
    """A program started from the window is hung up when the window closes,
    as one started from a terminal is when the terminal closes."""
    marker = os.path.join(drive, "hung-up")
    script = os.path.join(drive, "WAITER")
    with open(script, "w") as handle:
        handle.write(f"#!/bin/sh\ntrap 'echo yes > {marker}; exit 0' HUP\n"
                     f"echo $$ > {marker}.started\nwhile :; do sleep 0.1; done\n")
    os.chmod(script, 0o755)
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("waiter")
        shell.key("Return")
        deadline = time.monotonic() + 10
        while not os.path.exists(marker + ".started") and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(marker + ".started"):
            raise Failure("the program typed in the window did not start")
        shell.close_button()
        expect_exit(shell, 255, "the close button with a program running")
        deadline = time.monotonic() + 5
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(marker):
            with open(marker + ".started") as handle:
                os.killpg(int(handle.read()), signal.SIGKILL)
            raise Failure("closing the window did not hang up the program started from it")


# (selection, how it is pasted, its text, what the line shows afterwards)
PASTES = [
    ("CLIPBOARD", "shift+Insert", "exit\ndir\n", "exit"),
    ("CLIPBOARD", "shift+Insert", "exit\r\ndir", "exit"),
    ("PRIMARY", "middle button", "dir\nexit\n", "dir"),
    # Control characters other than the line end are not keys of a paste:
    # an ESC or a Backspace in it changes nothing of the line.
    ("CLIPBOARD", "shift+Insert", "ex\x1b\bit\tnow\n", "exitnow"),
]


def check_pastes(session, drive):
    for selection, how, text, shown in PASTES:
        with session.start(drive) as shell, SelectionOwner(session, selection, text):
            shell.wait_for_rows(["C:\\>"], caret=(5, 1))
            if how == "middle button":
                shell.middle_click()
            else:
                shell.key(how)
            shell.wait_for_rows(["C:\\>" + shown], caret=(5 + len(shown), 1))
            if not shell.running_after(0.3):
                raise Failure(f"a paste of {text!r} by {how} ended the shell")
            # Still the same line: nothing ran, and Enter now runs what it holds.
            shell.wait_for_rows(["C:\\>" + shown], caret=(5 + len(shown), 1))
            for _ in shown:
                shell.key("BackSpace")
            shell.type("exit")
            shell.key("Return")
            expect_exit(shell, 0, f"EXIT after the paste {text!r}")


def check_copy(session, drive):
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("dir nothing.here")
        shell.key("Return")
        shell.wait_for_rows(["C:\\>dir nothing.here", "File not found", "", "C:\\>"],
                            caret=(5, 4))
        # From "dir" on the first row to the "F" of the second, as a user
        # drags it; each row's trailing blanks are left out.
        shell.drag((4, 0), (0, 1))
        wanted = "dir nothing.here\nF"
        for selection in ("CLIPBOARD", "PRIMARY"):
            # The window takes the selections when it handles the release.
            deadline = time.monotonic() + 5
            got = read_selection(session, selection)
            while got != wanted and time.monotonic() < deadline:
                time.sleep(0.1)
                got = read_selection(session, selection)
            if got != wanted:
                raise Failure(f"after the drag {selection} holds {got!r}, not {wanted!r}")
        shell.type("exit")
        shell.key("Return")
        expect_exit(shell, 0, "EXIT after a copy")


def check_bell(session, drive):
    """A written bell (7) with no sound to play rings the X bell; a run of
    them written at once rings about once, not once for each."""
    with open(os.path.join(drive, "BELLS.TXT"), "w") as handle:
        handle.write("one\a\n" + "\a" * 40 + "two\n")
    expected = session.headless_rows("type bells.txt\r", drive)[:-1]
    with session.start(drive, NO_SOUND) as shell, BellCounter(session) as bells:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        if bells.rung() != 0:
            raise Failure(f"{bells.rung()} bells rang before any was written")
        shell.type("type bells.txt")
        shell.key("Return")
        shell.wait_for_rows(expected, caret=(5, len(expected)))
        deadline = time.monotonic() + 10
        while bells.rung() == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        if not 1 <= bells.rung() <= 3:
            raise Failure(f"41 bells written at once rang the X bell {bells.rung()} times")
        shell.type("exit")
        shell.key("Return")
        expect_exit(shell, 0, "EXIT after the bells")


def check_display_lost(session, drive):
    """The X server going away (the session ended) is the window closed, not
    a crash. Last of all: it ends this run's server."""
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        session.server.process.kill()
        session.server.process.wait()
        expect_exit(shell, 255, "the display going away")


def run(session):
    with session.fixture() as drive:
        check_control_keys(session, drive)
        check_close_button(session, drive)
        check_close_hangs_up_programs(session, drive)
        check_pastes(session, drive)
        check_copy(session, drive)
        check_bell(session, drive)
        check_display_lost(session, drive)


if __name__ == "__main__":
    sys.exit(xvfb_support.main(run))
