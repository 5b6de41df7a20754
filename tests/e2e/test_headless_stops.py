#!/usr/bin/env python3
"""Headless, a program that stops does not hold the script: it stays a
stopped task and the script goes on. However the shell ends (the end of
input, EXIT, SIGTERM or SIGHUP while a program runs), the program it waits
for and every stopped task are hung up, and a task left running in the
background is left running.

Usage: test_headless_stops.py PATH_TO_TARNSHELL
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import script  # noqa: E402

# Long enough for a loaded machine; a fault shows as a timeout, never a hang.
SECONDS = 30


class Failure(Exception):
    pass


def wait_for(what, condition):
    deadline = time.monotonic() + SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.02)


def state(pid):
    """The kernel's state letter of a process; None once it is gone (a
    zombie has ended too)."""
    try:
        with open(f"/proc/{pid}/stat") as handle:
            letter = handle.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None
    return None if letter in "ZX" else letter


def read_pid(path):
    wait_for(path, lambda: os.path.exists(path))
    with open(path) as handle:
        return int(handle.read())


def fixtures(root):
    drive = os.path.join(root, "c")
    os.makedirs(drive)

    def pid_file(name):
        return os.path.join(root, name)

    # Each writes its pid through a rename, so a reader never sees half.
    script(os.path.join(drive, "stopper"),
           f"echo $$ > '{pid_file('stopper')}.tmp'; mv '{pid_file('stopper')}.tmp' "
           f"'{pid_file('stopper')}'; echo before; kill -STOP $$; echo resumed")
    script(os.path.join(drive, "leaver"),
           f"sleep {SECONDS * 4} > /dev/null 2>&1 & echo $! > '{pid_file('leaver')}.tmp'; "
           f"mv '{pid_file('leaver')}.tmp' '{pid_file('leaver')}'")
    script(os.path.join(drive, "holder"),
           f"echo $$ > '{pid_file('holder')}.tmp'; mv '{pid_file('holder')}.tmp' "
           f"'{pid_file('holder')}'; exec sleep {SECONDS * 4}")
    return drive, pid_file


def start(binary, drive, root):
    env = {"PATH": "/usr/bin:/bin", "TARNSHELL_DRIVE_C": drive, "HOME": root}
    return subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, cwd=root)


def stopped_task_goes_on(binary):
    """The script goes on past a program that stops itself; TASKMAN lists it
    stopped, and at the end of input it is hung up."""
    root = tempfile.mkdtemp(prefix="tarnshell-stops-")
    shell = None
    try:
        drive, pid_file = fixtures(root)
        shell = start(binary, drive, root)
        try:
            out, err = shell.communicate(b"stopper\rtaskman\r\recho after\r", timeout=SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("the script stopped with the program it started")
        lines = out.decode("utf-8", errors="replace").split("\n")
        expected = ["C:\\>stopper", "before", "Stopped: stopper (TASKMAN resumes it)",
                    "C:\\>taskman", "Task List", "  1  stopped  stopper"]
        if lines[:len(expected)] != expected or "after" not in lines:
            raise Failure(f"transcript {lines!r}\nexpected it to begin {expected!r} "
                          f"and to hold 'after'\n{err.decode(errors='replace')}")
        if shell.returncode != 255:
            raise Failure(f"the end of input ended the shell with {shell.returncode}, not 255")
        stopper = read_pid(pid_file("stopper"))
        wait_for("the stopped task's hang-up", lambda: state(stopper) is None)
    finally:
        if shell and shell.poll() is None:
            shell.kill()
            shell.wait()
        shutil.rmtree(root, ignore_errors=True)


# How the shell ends: the input it gets, and a signal sent once the holder
# runs (None: the input alone ends it). The holder is waited for when the
# signal comes; where no signal comes it is not started.
ENDINGS = [
    ("end of input", b"stopper\rleaver\r", None, 255),
    ("EXIT", b"stopper\rleaver\rexit\r", None, 0),
    ("SIGTERM", b"stopper\rleaver\rholder\r", signal.SIGTERM, 255),
    ("SIGHUP", b"stopper\rleaver\rholder\r", signal.SIGHUP, 255),
]


def ending(binary, name, keys, signal_number, status):
    root = tempfile.mkdtemp(prefix="tarnshell-hangup-")
    shell = None
    leaver = None
    try:
        drive, pid_file = fixtures(root)
        shell = start(binary, drive, root)
        shell.stdin.write(keys)
        shell.stdin.flush()
        stopper = read_pid(pid_file("stopper"))
        leaver = read_pid(pid_file("leaver"))
        holder = None
        if signal_number is not None:
            holder = read_pid(pid_file("holder"))
            shell.send_signal(signal_number)
        try:
            out, err = shell.communicate(timeout=SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure(f"{name}: the shell did not end")
        if shell.returncode != status:
            raise Failure(f"{name}: the shell ended with {shell.returncode}, not {status}\n"
                          f"{out.decode(errors='replace')}{err.decode(errors='replace')}")
        wait_for(f"{name}: the stopped task's hang-up", lambda: state(stopper) is None)
        if holder is not None:
            wait_for(f"{name}: the hang-up of the program waited for",
                     lambda: state(holder) is None)
        if state(leaver) is None:
            raise Failure(f"{name}: the task left running in the background was ended")
    finally:
        if leaver is not None and state(leaver) is not None:
            os.kill(leaver, signal.SIGKILL)
        if shell and shell.poll() is None:
            shell.kill()
            shell.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    try:
        stopped_task_goes_on(binary)
        for case in ENDINGS:
            ending(binary, *case)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("headless stops and hang-ups: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
