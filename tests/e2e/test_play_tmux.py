#!/usr/bin/env python3
"""PLAY in the terminal front end, under tmux, with a sound device that does
not exist: the sound service cannot play, so the terminal bell rings, and
what ALSA says about the missing device never reaches the screen. The sound
library is loaded by the first sound, not at start-up.

Usage: test_play_tmux.py PATH_TO_TARNSHELL
"""

import ctypes.util
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, prompt_rows, tmux_main  # noqa: E402
from test_terminal_tmux import WAIT_SECONDS, Session  # noqa: E402


def bell_rang(session):
    flag = session.tmux("display-message", "-p", "-t", session.name, "#{window_bell_flag}")
    return flag.strip() == "1"


def maps_canberra(pid):
    with open(f"/proc/{pid}/maps", encoding="utf-8", errors="replace") as handle:
        return "libcanberra" in handle.read()


def canberra_installed():
    return ctypes.util.find_library("canberra") is not None


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-play-")
    session = Session(binary, drive, "play",
                      ["CANBERRA_DRIVER=alsa", "CANBERRA_DEVICE=tarnshell-no-such-device"])
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")
        if bell_rang(session):
            raise Failure("the bell rang before PLAY")
        pid = session.pid()
        if maps_canberra(pid):
            raise Failure("libcanberra is loaded before the first sound")
        session.text("play stop")
        session.keys("Enter")
        lines = session.wait_for("the prompt after PLAY STOP", lambda lines: bool(prompt_rows(lines))
                                 and any(line.rstrip() == "C:\\>play stop" for line in lines))
        deadline = time.monotonic() + WAIT_SECONDS
        while not bell_rang(session):
            if time.monotonic() > deadline:
                raise Failure("PLAY STOP rang no bell")
            time.sleep(0.05)
        if canberra_installed() and not maps_canberra(pid):
            raise Failure("PLAY STOP did not try libcanberra")
        expected = ["C:\\>play stop", "", "C:\\>"]
        shown = [line.rstrip() for line in lines if line.strip()]
        if [line.rstrip() for line in lines[:3]] != expected or len(shown) != 2:
            raise Failure("PLAY STOP left on the screen:\n" + "\n".join(lines))

        session.text("play loud")
        session.keys("Enter")
        session.wait_for("the list of sounds", lambda lines: any(
            line.rstrip() == "Valid sound parameters are *, !, ?, BEEP, and STOP"
            for line in lines) and bool(prompt_rows(lines)))
        if any("ALSA" in line for line in session.screen()):
            raise Failure("ALSA's messages reached the screen")
    finally:
        session.kill()
        shutil.rmtree(drive, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(tmux_main(run, "PLAY in the terminal"))
