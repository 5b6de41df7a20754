#!/usr/bin/env python3
"""Drives the terminal front end in a detached tmux session.

Usage: test_terminal_tmux.py PATH_TO_TARNSHELL

Checks that the prompt shows, that the title is Tarnshell, that Ctrl+C does
not end the shell, that keys typed are echoed, that the view scrolls back with
Home and PgUp, that a narrow terminal pans and a resize redraws, that CLS
clears the screen with the prompt on the top line, that EXIT ends the program
with 0 and SIGTERM with 255, and that a terminal without cursor addressing
gets the rows as lines (line mode).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, tmux_main  # noqa: E402

# Deadlines only: what is waited for comes far sooner on any machine, and a
# loaded one must not fail a test by being slow.
WAIT_SECONDS = 30.0
# Ending takes longer in sanitizer builds, whose leak check runs at exit.
END_WAIT_SECONDS = 30.0


class Session:
    def __init__(self, binary, drive, name, environment=()):
        # A server of its own for every session: a new session on the socket of
        # one that just ended can meet that server on its way out.
        self.socket = f"tarnshell-test-{os.getpid()}-{name}"
        self.name = name
        self.status_file = os.path.join(drive, f"{name}.status")
        self.pid_file = os.path.join(drive, f"{name}.pid")
        # The pane runs this script as a small wrapper that records the
        # program's pid and exit status: tmux does not always learn the status.
        command = [
            "env",
            f"TARNSHELL_DRIVE_C={drive}",
            # No test writes the user's own history file; one that keeps
            # lines names its own.
            "TARNSHELL_HISTFILE=",
            *environment,
            sys.executable,
            os.path.abspath(__file__),
            "--wrap",
            self.status_file,
            self.pid_file,
            binary,
        ]
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", "-s", self.name,
                  " ".join(quote(part) for part in command))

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

    def status(self):
        """The program's exit status once it has ended, else None."""
        try:
            with open(self.status_file) as f:
                text = f.read().strip()
        except FileNotFoundError:
            return None
        return text if text else None

    def pid(self):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            try:
                with open(self.pid_file) as f:
                    return int(f.read().strip())
            except (FileNotFoundError, ValueError):
                time.sleep(0.05)
        raise Failure("the program's pid was never recorded")

    def wait_for_end(self, what):
        deadline = time.monotonic() + END_WAIT_SECONDS
        while True:
            status = self.status()
            if status is not None:
                return status
            if time.monotonic() > deadline:
                raise Failure(f"{what} did not end the program; the screen shows:\n" +
                              "\n".join(self.screen()))
            time.sleep(0.05)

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
        """Ends the tmux server and every process its panes started.

        A shell still running when its terminal goes away gets SIGHUP and
        ends; in a sanitizer build its leak check can wedge on that hang-up
        and spin forever, so whatever outlives the grace time is killed.
        """
        left = descendants(self.pane_pids())
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       timeout=10)
        deadline = time.monotonic() + END_WAIT_SECONDS
        while left and time.monotonic() < deadline:
            left = [pid for pid in left if alive(pid)]
            time.sleep(0.05)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def pane_pids(self):
        result = subprocess.run(["tmux", "-L", self.socket, "list-panes", "-a", "-F",
                                 "#{pane_pid}"], capture_output=True, text=True, timeout=10)
        return [int(word) for word in result.stdout.split() if word.isdigit()]


def descendants(roots):
    """The given processes and all their descendants, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], list(roots)
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as handle:
            # A zombie has ended; only its parent's wait is missing.
            return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def prompt_count(lines):
    return sum(1 for line in lines if line.rstrip() == "C:\\>")


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-tmux-")
    session = Session(binary, drive, "tarnshell")
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")

        title = session.tmux("display-message", "-p", "-t", session.name, "#{pane_title}").strip()
        if title != "Tarnshell":
            raise Failure(f"the terminal title is {title!r}, not 'Tarnshell'")

        # The program started with SIGINT at its default (see wrap): neither
        # the key nor the signal itself may end it.
        session.keys("C-c")
        os.kill(session.pid(), signal.SIGINT)
        session.keys("Enter")
        lines = session.wait_for("a second prompt after Ctrl+C, SIGINT and Enter",
                                 lambda lines: prompt_count(lines) >= 2)
        if session.status() is not None:
            raise Failure(f"Ctrl+C or SIGINT ended the program (status {session.status()})")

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

        # A terminal narrower than 80 columns pans to keep the cursor in view;
        # widening it again shows the whole row.
        session.tmux("resize-window", "-t", session.name, "-x", "40", "-y", "30")
        typed = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"
        session.text(typed)
        session.wait_for("the narrow view to pan to the cursor",
                         lambda lines: any(line.rstrip().endswith("DEFGHIJ") and
                                           len(line.rstrip()) <= 40 for line in lines))
        # The arrows pan a narrow view sideways, so that no column stays out
        # of sight; a typed key brings the cursor back into view.
        row = "C:\\>" + typed
        session.keys(*["Left"] * 20)
        session.wait_for("Left to pan to the row's first columns",
                         lambda lines: any(line.rstrip() == row[:40] for line in lines))
        session.keys(*["Right"] * 50)
        session.wait_for("Right to pan to the buffer's last 40 columns",
                         lambda lines: any(line.rstrip() == row[40:] for line in lines))
        session.text("K")
        session.wait_for("a typed key to pan back to the cursor",
                         lambda lines: any(line.rstrip() == (row + "K")[12:] for line in lines))
        session.keys("BSpace")
        session.tmux("resize-window", "-t", session.name, "-x", "100", "-y", "30")
        session.wait_for("the resize to redraw the whole row",
                         lambda lines: any(line.rstrip() == "C:\\>" + typed for line in lines))
        session.keys(*["BSpace"] * len(typed))

        session.text("cls")
        session.keys("Enter")
        session.wait_for("cls to leave only the prompt on the top line",
                         lambda lines: lines[0].rstrip() == "C:\\>" and
                         all(line.strip() == "" for line in lines[1:]))

        session.text("exit")
        session.keys("Enter")
        status = session.wait_for_end("exit")
        if status != "0":
            raise Failure(f"exit ended the program with status {status}, not 0")

        # SIGTERM, like closing the terminal window, ends the shell with 255.
        closed = Session(binary, drive, "closed")
        closed.wait_for("the prompt of the second session",
                        lambda lines: lines[0].rstrip() == "C:\\>")
        os.kill(closed.pid(), signal.SIGTERM)
        status = closed.wait_for_end("SIGTERM")
        if status != "255":
            raise Failure(f"SIGTERM ended the program with status {status}, not 255")

        # A terminal without cursor addressing cannot show the full-screen
        # view: the transcript appears there instead of an empty screen.
        dumb = Session(binary, drive, "dumb", ["TERM=dumb"])
        # Typed only once the prompt shows: the terminal's own echo serves the
        # line, so keys typed before the shell started show where they were.
        dumb.wait_for("the prompt on a dumb terminal",
                      lambda lines: lines[0].rstrip() == "C:\\>")
        dumb.text("dir")
        dumb.keys("Enter")
        dumb.wait_for("the transcript on a dumb terminal",
                      lambda lines: any(line.rstrip() == "C:\\>dir" for line in lines))
        dumb.text("exit")
        dumb.keys("Enter")
        status = dumb.wait_for_end("exit on a dumb terminal")
        if status != "0":
            raise Failure(f"exit on a dumb terminal ended with status {status}, not 0")
    finally:
        session.kill()
        shutil.rmtree(drive, ignore_errors=True)


def wrap(status_file, pid_file, binary):
    """Runs the program on this terminal and records how it ended.

    The wrapper itself outlives a SIGINT, but the program starts with SIGINT
    at its default, so that only the program's own handling keeps it alive.
    """
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    child = subprocess.Popen(
        [binary], preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    with open(pid_file + ".tmp", "w") as f:
        f.write(str(child.pid))
    os.replace(pid_file + ".tmp", pid_file)
    code = child.wait()
    text = str(code) if code >= 0 else f"signal {-code}"
    with open(status_file + ".tmp", "w") as f:
        f.write(text)
    os.replace(status_file + ".tmp", status_file)
    return 0


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--wrap":
        return wrap(sys.argv[2], sys.argv[3], sys.argv[4])
    return tmux_main(run, "terminal front end")


if __name__ == "__main__":
    sys.exit(main())
