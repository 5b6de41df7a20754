#!/usr/bin/env python3
"""A child stopped on its way to the exec (Ctrl+Z once it has the
terminal, a stop sent to its group) does not hold the shell: the shell,
waiting for the exec's report, sees the stop, continues the child, and the
program runs.

The stop is made certain by a preloaded shim (EXEC_SHIM, built beside the
tests) that stops every child of the shell just before its exec. Headless
the shell's child is the program; in the terminal front end (under tmux)
it is the keeper of the program's session, which stops when the program
does, so both are continued.

Usage: test_program_start.py PATH_TO_TARNSHELL
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import script  # noqa: E402
from test_terminal_tmux import quote  # noqa: E402

SECONDS = 30

# Each way a program is started: a host program by its path, an ELF program
# held on a drive, a "#!" script held on a drive, and a line of two under
# its keeper.
PROGRAMS = [
    ("host program", "expr one", "one"),
    ("held program", "tool two", "two"),
    ("held script", "hello three", "hello three"),
    ("line", "hello four | cat", "hello four"),
]


def headless(binary, env):
    for name, line, output in PROGRAMS:
        shell = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, cwd=env["HOME"])
        try:
            out, err = shell.communicate(f"{line}\recho after\r".encode(), timeout=SECONDS)
        except subprocess.TimeoutExpired:
            shell.kill()
            shell.wait()
            return f"{name}: the shell stayed blocked on a child stopped before its exec"
        lines = out.decode("utf-8", errors="replace").split("\n")
        expected = [f"C:\\>{line}", output, "C:\\>echo after", "after", "C:\\>"]
        if lines[:len(expected)] != expected:
            return (f"{name}: transcript {lines!r}\nexpected {expected!r}\n"
                    f"{err.decode(errors='replace')}")
    return None


def terminal(binary, env):
    """The same in the terminal front end, the program on a pseudo-terminal
    under its session's keeper."""
    socket = f"tarnshell-test-{os.getpid()}-start"
    # The pane runs the shell itself: a wrapper would get the shim too.
    command = "env " + " ".join(quote(f"{key}={value}") for key, value in env.items()) + \
        " " + quote(binary)
    try:
        subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x", "100",
                        "-y", "30", "-s", "start", command], check=True, timeout=10)

        def rows():
            result = subprocess.run(["tmux", "-L", socket, "capture-pane", "-p", "-t", "start"],
                                    capture_output=True, text=True, timeout=10)
            return [line.rstrip() for line in result.stdout.split("\n")]

        def wait_for(what, predicate):
            deadline = time.monotonic() + SECONDS
            while not predicate(rows()):
                if time.monotonic() > deadline:
                    return f"timed out waiting for {what}; the screen shows:\n" + \
                        "\n".join(rows())
                time.sleep(0.05)
            return None

        problem = wait_for("the first prompt", lambda shown: shown[0] == "C:\\>")
        for name, line, output in PROGRAMS:
            if problem:
                return f"terminal: {problem}"
            subprocess.run(["tmux", "-L", socket, "send-keys", "-t", "start", "-l", line + "\r"],
                           check=True, timeout=10)
            wanted = [f"C:\\>{line}", output, "C:\\>"]
            problem = wait_for(f"{name} to run", lambda shown: any(
                shown[i:i + 3] == wanted for i in range(len(shown))))
        return f"terminal: {problem}" if problem else None
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True, timeout=10)


def main():
    binary = os.path.abspath(sys.argv[1])
    shim = os.environ.get("EXEC_SHIM")
    if not shim or not os.path.exists(shim):
        print("SKIP: no EXEC_SHIM to preload", file=sys.stderr)
        return 77
    root = tempfile.mkdtemp(prefix="tarnshell-start-")
    try:
        drive = os.path.join(root, "c")
        os.makedirs(drive)
        shutil.copy("/bin/echo", os.path.join(drive, "tool"))
        script(os.path.join(drive, "hello"), 'echo hello "$@"')
        env = {"PATH": "/usr/bin:/bin", "TARNSHELL_DRIVE_C": drive, "HOME": root,
               "LD_PRELOAD": shim, "EXEC_SHIM_STOP": "1",
               # The shim comes ahead of a sanitizer's runtime.
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        problem = headless(binary, env)
        if problem is None and shutil.which("tmux") is None:
            print("SKIP: the terminal front end needs tmux", file=sys.stderr)
            return 77
        problem = problem or terminal(binary, env)
        if problem:
            print(f"FAIL: {problem}", file=sys.stderr)
            return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("program start: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
