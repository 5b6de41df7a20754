#!/usr/bin/env python3
"""Drives the terminal front end in a detached tmux session.

Usage: test_terminal_tmux.py PATH_TO_TARNSHELL

Checks that the prompt shows, that the title is Tarnshell, that Ctrl+C does not end the shell, that CLS
clears the screen with the prompt on the top line, that keys typed are echoed,
that the view scrolls back with PgUp, and that EXIT ends the program.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 5.0


class Failure(Exception):
    pass


class Session:
    def __init__(self, binary, drive):
        self.socket = f"tarnshell-test-{os.getpid()}"
        self.name = "tarnshell"
        env_command = [
            "env",
            f"TARNSHELL_DRIVE_C={drive}",
            "LC_ALL=C.UTF-8",
            binary,
        ]
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", "-s", self.name,
                  " ".join(quote(part) for part in env_command))
        # Keep the pane after the program ends, so its end can be seen.
        self.tmux("set-option", "-t", self.name, "remain-on-exit", "on")

    def tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                                capture_output=True, text=True, timeout=10)
        if check and result.returncode != 0:
            raise Failure(f"tmux {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", self.name).split("\n")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", self.name, *keys)

    def text(self, text):
        self.tmux("send-keys", "-t", self.name, "-l", text)

    def dead(self):
        out = self.tmux("list-panes", "-t", self.name, "-F", "#{pane_dead} #{pane_dead_status}",
                        check=False)
        fields = out.split()
        if not fields:
            return True, None
        status = int(fields[1]) if len(fields) > 1 and fields[1].isdigit() else None
        return fields[0] == "1", status

    def wait_for(self, what, predicate):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            lines = self.screen()
            if predicate(lines):
                return lines
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}; the screen shows:\n" +
                              "\n".join(lines))
            time.sleep(0.05)

    def kill(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       timeout=10)


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def prompt_count(lines):
    return sum(1 for line in lines if line.rstrip() == "C:\\>")


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-tmux-")
    session = Session(binary, drive)
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")

        title = session.tmux("display-message", "-p", "-t", session.name, "#{pane_title}").strip()
        if title != "Tarnshell":
            raise Failure(f"the terminal title is {title!r}, not 'Tarnshell'")

        session.keys("C-c")
        session.keys("Enter")
        lines = session.wait_for("a second prompt after Ctrl+C and Enter",
                                 lambda lines: prompt_count(lines) >= 2)
        if session.dead()[0]:
            raise Failure("Ctrl+C ended the program")

        session.text("héllo")
        session.wait_for("the echo of typed keys",
                         lambda lines: any(line.rstrip() == "C:\\>héllo" for line in lines))
        session.keys("BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace")
        session.wait_for("backspace to remove the echo",
                         lambda lines: prompt_count(lines) >= 2 and
                         all("llo" not in line for line in lines))

        session.text("marker")
        session.keys("Enter")
        session.wait_for("the marker line",
                         lambda lines: any(line.rstrip() == "C:\\>marker" for line in lines))
        # Enough empty lines to push the marker off the 30-row view.
        for _ in range(40):
            session.keys("Enter")
        session.wait_for("the view to follow the cursor",
                         lambda lines: prompt_count(lines) >= 29 and
                         all("marker" not in line for line in lines))
        session.keys("Home")
        session.wait_for("Home to show the top of the buffer",
                         lambda lines: any(line.rstrip() == "C:\\>marker" for line in lines[:5]))
        session.keys("End")
        session.wait_for("End to show the cursor again",
                         lambda lines: all("marker" not in line for line in lines))
        session.keys("PPage")
        session.wait_for("PgUp to scroll back",
                         lambda lines: any("marker" in line for line in lines))
        session.text("x")
        session.wait_for("typing to bring the view back to the cursor",
                         lambda lines: lines[-1].rstrip() == "C:\\>x" or
                         any(line.rstrip() == "C:\\>x" for line in lines[-3:]))
        session.keys("BSpace")

        session.text("cls")
        session.keys("Enter")
        session.wait_for("cls to leave only the prompt on the top line",
                         lambda lines: lines[0].rstrip() == "C:\\>" and
                         all(line.strip() == "" for line in lines[1:]))

        session.text("exit")
        session.keys("Enter")
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            dead, status = session.dead()
            if dead:
                if status not in (None, 0):
                    raise Failure(f"exit ended the program with status {status}, not 0")
                break
            if time.monotonic() > deadline:
                raise Failure("exit did not end the program; the screen shows:\n" +
                              "\n".join(session.screen()))
            time.sleep(0.05)
    finally:
        session.kill()
        shutil.rmtree(drive, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print("usage: test_terminal_tmux.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    if shutil.which("tmux") is None:
        print("tmux is not installed", file=sys.stderr)
        return 1
    try:
        run(os.path.abspath(sys.argv[1]))
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("terminal front end: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
