#!/usr/bin/env python3
"""The keys' signals neither end nor stop the shell: SIGINT, SIGQUIT,
SIGTSTP, SIGTTIN and SIGTTOU sent to it while it waits for a key and while
it waits for a program leave it running, the script going on to its end.

Usage: test_ignored_signals.py PATH_TO_TARNSHELL
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import script  # noqa: E402

SECONDS = 30
SIGNALS = [signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU]


def wait_for(path):
    deadline = time.monotonic() + SECONDS
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def check(binary, number):
    name = signal.Signals(number).name
    root = tempfile.mkdtemp(prefix="tarnshell-ignored-")
    shell = None
    try:
        drive = os.path.join(root, "c")
        os.makedirs(drive)
        running = os.path.join(root, "running")
        release = os.path.join(root, "release")
        # Runs until the test has signalled the shell that waits for it
        # (bounded, so that a fault cannot leave it behind for long).
        script(os.path.join(drive, "holder"),
               f": > '{running}'; i=0; while [ ! -e '{release}' ] && [ $i -lt 3000 ]; "
               f"do sleep 0.02; i=$((i+1)); done; echo held")
        env = {"PATH": "/usr/bin:/bin", "TARNSHELL_DRIVE_C": drive, "HOME": root}
        shell = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, cwd=root)
        shell.stdin.write(b"holder\r")
        shell.stdin.flush()
        if not wait_for(running):
            return f"{name}: the program was not started"
        shell.send_signal(number)
        with open(release, "w"):
            pass
        # The shell writes the program's line out when it waits for a key.
        seen = b""
        deadline = time.monotonic() + SECONDS
        while b"held\n" not in seen:
            if time.monotonic() > deadline or shell.poll() is not None:
                return f"{name}: the program's line never came"
            if select.select([shell.stdout], [], [], 0.1)[0]:
                seen += os.read(shell.stdout.fileno(), 4096)
        shell.send_signal(number)
        try:
            out, err = shell.communicate(b"echo after\r", timeout=SECONDS)
        except subprocess.TimeoutExpired:
            return f"{name}: the shell stopped"
        lines = (seen + out).decode("utf-8", errors="replace").split("\n")
        expected = ["C:\\>holder", "held", "C:\\>echo after", "after", "C:\\>", ""]
        if lines != expected or shell.returncode != 255:
            return (f"{name}: transcript {lines!r}, exit {shell.returncode}\n"
                    f"expected {expected!r}, exit 255\n{err.decode(errors='replace')}")
        return None
    finally:
        if shell and shell.poll() is None:
            shell.kill()
            shell.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = [failure for failure in (check(binary, number) for number in SIGNALS) if failure]
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        return 1
    print("ignored signals: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
