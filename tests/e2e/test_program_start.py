#!/usr/bin/env python3
"""A child stopped on its way to the exec (Ctrl+Z once it has the
terminal, a stop sent to its group) does not hold the shell: the shell,
waiting for the exec's report, sees the stop, continues the child, and the
program runs.

The stop is made certain by a preloaded shim (EXEC_SHIM, built beside the
tests) that stops every child of the shell just before its exec.

Usage: test_program_start.py PATH_TO_TARNSHELL
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import script  # noqa: E402

SECONDS = 30

# Each way a program is started: a host program by its path, an ELF program
# held on a drive, a "#!" script held on a drive.
PROGRAMS = [
    ("host program", "expr one", "one"),
    ("held program", "tool two", "two"),
    ("held script", "hello three", "hello three"),
]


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
        for name, line, output in PROGRAMS:
            shell = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, cwd=root)
            try:
                out, err = shell.communicate(f"{line}\recho after\r".encode(), timeout=SECONDS)
            except subprocess.TimeoutExpired:
                shell.kill()
                shell.wait()
                print(f"FAIL: {name}: the shell stayed blocked on a child stopped before its "
                      "exec", file=sys.stderr)
                return 1
            lines = out.decode("utf-8", errors="replace").split("\n")
            expected = [f"C:\\>{line}", output, "C:\\>echo after", "after", "C:\\>"]
            if lines[:len(expected)] != expected:
                print(f"FAIL: {name}: transcript {lines!r}\nexpected {expected!r}\n"
                      f"{err.decode(errors='replace')}", file=sys.stderr)
                return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("program start: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
