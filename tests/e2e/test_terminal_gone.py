#!/usr/bin/env python3
"""A terminal that goes away without a hang-up signal.

Usage: test_terminal_gone.py PATH_TO_TARNSHELL

The program runs on a pseudo-terminal that is not its controlling terminal,
so closing the terminal's other side sends it no SIGHUP. Waiting for a key,
it must still see the terminal gone and end with exit code 255 (the user
closed the window), neither hanging nor spinning.
"""

import fcntl
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

# Deadlines only: what is waited for comes far sooner on any machine, and a
# loaded one must not fail a test by being slow.
WAIT_SECONDS = 30.0
# Ending takes longer in sanitizer builds, whose leak check runs at exit.
END_WAIT_SECONDS = 30.0


def main():
    if len(sys.argv) != 2:
        print("usage: test_terminal_gone.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    drive = tempfile.mkdtemp(prefix="tarnshell-gone-")
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "HOME": drive,
           "TARNSHELL_DRIVE_C": drive, "LANG": "C.UTF-8"}
    # A session of its own without a controlling terminal: the pty is only
    # its stdin, stdout and stderr.
    child = subprocess.Popen([binary], stdin=slave, stdout=slave, stderr=slave, env=env,
                             cwd=drive, start_new_session=True)
    os.close(slave)
    try:
        seen = b""
        deadline = time.monotonic() + WAIT_SECONDS
        while b"C:\\>" not in seen:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                print(f"FAIL: no prompt on the terminal; it shows {seen[-200:]!r}",
                      file=sys.stderr)
                return 1
            ready, _, _ = select.select([master], [], [], remaining)
            if ready:
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    break
        # Give the shell the moment it needs to be waiting for a key.
        time.sleep(0.2)
        os.close(master)
        master = -1
        try:
            status = child.wait(timeout=END_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            print("FAIL: the shell went on after its terminal was gone", file=sys.stderr)
            return 1
        if status != 255:
            print(f"FAIL: the shell ended with {status}, not 255", file=sys.stderr)
            return 1
        print("terminal gone: all checks passed")
        return 0
    finally:
        if master >= 0:
            os.close(master)
        if child.poll() is None:
            child.kill()
            child.wait()
        shutil.rmtree(drive, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
