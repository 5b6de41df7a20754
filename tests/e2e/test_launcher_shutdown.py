#!/usr/bin/env python3
"""SHUTDOWN refused: a started program ignores SIGTERM and SIGHUP, so the
shell must come back to its prompt (no blank line), leave the program
running, and go on working; EXIT as the login shell, refused the same way,
comes back after its blank line. And as a login shell, EXIT ends what the
shell started before the shell ends.

A session file cannot express this: the shell reads its whole input at once,
and the program must have set up its traps before SHUTDOWN is typed, so this
test types each line only when the one before has done its part."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import script  # noqa: E402


def wait_for(path, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


def login_shell_exit(binary):
    """As the session's shell (argv[0] "-tarnshell") EXIT ends the programs it
    started and then the shell, with 0 and nothing after EXIT's blank line."""
    root = tempfile.mkdtemp(prefix="tarnshell-login-")
    shell = None
    try:
        bin_dir = os.path.join(root, "c", "bin")
        os.makedirs(bin_dir)
        started = os.path.join(root, "started")
        # The shell waits for the program itself: the sleep goes on as its
        # child, in its group.
        script(os.path.join(bin_dir, "sleeper"), f"sleep 30 & echo $! > '{started}.tmp'; "
               f"mv '{started}.tmp' '{started}'")
        env = {"PATH": bin_dir + ":/usr/bin:/bin", "TARNSHELL_DRIVE_C": os.path.join(root, "c"),
               "HOME": root, "TERM": "dumb"}
        shell = subprocess.Popen(["-tarnshell"], executable=binary, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                 cwd=root)
        shell.stdin.write(b"sleeper\r")
        shell.stdin.flush()
        if not wait_for(started):
            print("login shell: the program was not started", file=sys.stderr)
            return 1
        with open(started, encoding="utf-8") as handle:
            pid = int(handle.read())
        shell.stdin.write(b"exit\r")
        shell.stdin.flush()
        out, err = shell.communicate(timeout=30)
        expected = "C:\\>sleeper\nC:\\>exit\n\n"
        if out.decode("utf-8", errors="replace") != expected or shell.returncode != 0:
            print(f"login shell: transcript {out!r}, expected {expected!r}, "
                  f"exit code {shell.returncode}, expected 0\n{err.decode(errors='replace')}",
                  file=sys.stderr)
            return 1
        try:
            os.kill(pid, 0)
            print("login shell: the program outlived EXIT", file=sys.stderr)
            os.kill(pid, 9)
            return 1
        except ProcessLookupError:
            pass
        return 0
    finally:
        if shell and shell.poll() is None:
            shell.kill()
            shell.wait()
        shutil.rmtree(root, ignore_errors=True)


# A refused end of the session: (argv[0], the word typed, the transcript).
# EXIT, below 30, has had its blank line before the refusal is known; SHUTDOWN
# gets none.
REFUSALS = [
    ("tarnshell", "shutdown", ["C:\\>stubborn", "C:\\>shutdown", "C:\\>release", "C:\\>"]),
    ("-tarnshell", "exit", ["C:\\>stubborn", "C:\\>exit", "", "C:\\>release", "C:\\>"]),
]


def refused_end(binary, argv0, word, expected):
    """A started program ignores SIGTERM and SIGHUP: the shell comes back to
    its prompt, leaves the program running and goes on working."""
    root = tempfile.mkdtemp(prefix="tarnshell-shutdown-")
    shell = None
    try:
        bin_dir = os.path.join(root, "c", "bin")
        os.makedirs(bin_dir)
        started = os.path.join(root, "started")
        stop = os.path.join(root, "stop")
        done = os.path.join(root, "done")
        # Bounded, so a fault cannot leave it behind for long.
        script(os.path.join(bin_dir, "stubborn"),
               f"(trap '' TERM HUP; exec >/dev/null 2>&1; : > '{started}'; i=0; "
               f"while [ ! -e '{stop}' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
               f": > '{done}') &")
        script(os.path.join(bin_dir, "release"), f": > '{stop}'")
        env = {"PATH": bin_dir + ":/usr/bin:/bin", "TARNSHELL_DRIVE_C": os.path.join(root, "c"),
               "HOME": root, "TERM": "dumb"}
        shell = subprocess.Popen([argv0], executable=binary, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                 cwd=root)
        shell.stdin.write(b"stubborn\r")
        shell.stdin.flush()
        if not wait_for(started):
            print(f"{word}: the program was not started", file=sys.stderr)
            return 1
        shell.stdin.write(word.encode() + b"\r")
        shell.stdin.flush()
        # The refusal takes the grace time; the program must outlive it.
        time.sleep(0.5)
        if os.path.exists(done):
            print(f"{word}: the program ended before it was released", file=sys.stderr)
            return 1
        shell.stdin.write(b"release\r")
        # communicate closes stdin: the end of input ends the shell.
        out, err = shell.communicate(timeout=30)
        lines = out.decode("utf-8", errors="replace").split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        if lines != expected or shell.returncode != 255:
            print(f"{word}: transcript {lines!r}\nexpected   {expected!r}\n"
                  f"exit code {shell.returncode}, expected 255\n{err.decode(errors='replace')}",
                  file=sys.stderr)
            return 1
        # Refused means left running: it ended only when released.
        if not wait_for(done):
            print(f"{word}: the refusing program did not live on to its release",
                  file=sys.stderr)
            return 1
        return 0
    finally:
        if shell and shell.poll() is None:
            shell.kill()
            shell.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    if login_shell_exit(binary) != 0:
        return 1
    for argv0, word, expected in REFUSALS:
        if refused_end(binary, argv0, word, expected) != 0:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
