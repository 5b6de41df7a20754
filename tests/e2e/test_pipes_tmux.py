#!/usr/bin/env python3
"""A pipeline in the terminal front end, as a user types it in a tmux pane:
`dir | less` shows the listing in less while the feeder still writes it;
Ctrl+Z stops the whole line (less and the feeder) with one stop line, the
shell answers at once, TASKMAN lists the line as typed, and resumed it goes
on until less is left; the feeder then ends without a trace. In line mode
(the real terminal) a line stopped and resumed from TASKMAN runs to its end
and the shell answers after it.

Usage: test_pipes_tmux.py PATH_TO_TARNSHELL
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, script, tmux_main  # noqa: E402
from test_terminal_tmux import Session, descendants  # noqa: E402


def rows(lines):
    return [line.rstrip() for line in lines]


def shows(text):
    return lambda lines: any(line.rstrip() == text for line in lines)


def last_row(text):
    def check(lines):
        shown = [line for line in rows(lines) if line]
        return bool(shown) and shown[-1] == text
    return check


def state_of(pid):
    """The process's state letter and group, from /proc; None once gone."""
    try:
        with open(f"/proc/{pid}/stat") as handle:
            fields = handle.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[2])


def command_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as handle:
            return handle.read().strip()
    except OSError:
        return None


def line_processes(shell):
    """The line's processes: every descendant of the shell in less's group."""
    found = [pid for pid in descendants([shell]) if pid != shell]
    less = [pid for pid in found if command_of(pid) == "less"]
    if not less:
        return []
    group = state_of(less[0])[1]
    return [pid for pid in found if state_of(pid) and state_of(pid)[1] == group]


def line_mode_resume(binary, drive):
    os.makedirs(os.path.join(drive, "BIN"), exist_ok=True)
    script(os.path.join(drive, "BIN", "READY"), "echo ready; sleep 1; echo finished")
    session = Session(binary, drive, "linemode",
                      ["TERM=dumb", f"PATH={drive}/BIN:/usr/bin:/bin"])
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")
        session.text("ready | cat\r")
        session.wait_for("the line running", shows("ready"))
        session.keys("C-z")
        session.wait_for("the stop line", shows("Stopped: ready | cat (TASKMAN resumes it)"))
        session.text("apps\r")
        session.wait_for("TASKMAN", shows("  1  stopped  ready | cat"))
        session.text("r 1\r")
        session.wait_for("the line's end", shows("finished"))
        session.wait_for("the prompt after it", last_row("C:\\>"))
        session.text("echo alive\r")
        session.wait_for("the shell answering", shows("alive"))
    finally:
        session.kill()


def run(binary):
    if shutil.which("less") is None:
        print("less is not installed: skipped", file=sys.stderr)
        sys.exit(77)
    drive = tempfile.mkdtemp(prefix="tarnshell-pipes-tmux-")
    many = os.path.join(drive, "MANY")
    os.mkdir(many)
    # Far more than a pipe and less's first screen take: the feeder is still
    # writing when the key comes.
    for i in range(20000):
        open(os.path.join(many, "F%05d.TXT" % i), "w").close()
    session = Session(binary, drive, "pipes", ["TERM=xterm"])
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")
        shell = session.pid()
        session.text("dir many\\*.* | less\r")
        session.wait_for("less showing the listing",
                         lambda lines: any(line.startswith("F00000  .TXT") for line in lines))
        processes = line_processes(shell)
        if len(processes) < 2:
            raise Failure(f"less and the feeder should both run, found {processes!r}")
        session.keys("C-z")
        session.wait_for("the stop line and the prompt",
                         last_row("C:\\>"))
        session.wait_for("the stop line", shows(
            "Stopped: dir many\\*.* | less (TASKMAN resumes it)"))
        states = {pid: state_of(pid) for pid in processes}
        running = [pid for pid, state in states.items() if state and state[0] != "T"]
        if running:
            raise Failure(f"not stopped with the line: {running!r} of {states!r}")
        session.text("apps\r")
        session.wait_for("TASKMAN listing the line as typed",
                         shows("  1  stopped  dir many\\*.* | less"))
        session.text("r 1\r")
        session.wait_for("less again", lambda lines: any(line.startswith("F0") for line in lines))
        session.keys("q")
        session.wait_for("the prompt after less", last_row("C:\\>"))
        if line_processes(shell) or any(command_of(pid) == "less"
                                        for pid in descendants([shell])):
            raise Failure("a process of the line outlived less")
        session.text("exit\r")
        status = session.wait_for_end("EXIT")
        if status != "0":
            raise Failure(f"EXIT ended the shell with {status}")
    finally:
        session.kill()
    try:
        line_mode_resume(binary, drive)
    finally:
        shutil.rmtree(drive, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(tmux_main(run, "pipes tmux"))
