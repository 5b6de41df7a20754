#!/usr/bin/env python3
"""Directories and files the user may not read, as an unprivileged user: a
directory that cannot be read, or whose entries cannot be looked at, fails
the listing as a whole ("File not found") instead of listing part of it, and
a file that cannot be read is not shown. Run through setpriv as nobody, since
root is refused nothing; skipped with a message where that is impossible."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from e2e_support import skipped

KEYS = (b"dir noread\\*.*\rdir nosearch\\*.*\rdir nosearch\\c.txt\rtype locked.txt\r"
        b"cd noread\rdir\rcd \\\rdir open\\*.*\r")

EXPECTED = """C:\\>dir noread\\*.*
File not found

C:\\>dir nosearch\\*.*
File not found

C:\\>dir nosearch\\c.txt
File not found

C:\\>type locked.txt
File not found

C:\\>cd noread

C:\\NOREAD>dir
File not found

C:\\NOREAD>cd \\

C:\\>dir open\\*.*
.               <DIR>
..              <DIR>
A       .TXT        2  DATE

2 bytes in 3 files
FREE bytes free

C:\\>
"""

NOBODY = ["--reuid=65534", "--regid=65534", "--clear-groups"]


def main():
    if len(sys.argv) != 2:
        print("usage: test_permissions_unprivileged.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or setpriv is None or subprocess.run(
            [setpriv, *NOBODY, binary, "--version"], capture_output=True).returncode != 0:
        return skipped("cannot run the shell as nobody here (setpriv as root is needed)")
    with tempfile.TemporaryDirectory() as root:
        os.chmod(root, 0o755)
        for name, content in [("open/a.txt", "a\n"), ("noread/b.txt", "b\n"),
                              ("nosearch/c.txt", "c\n"), ("locked.txt", "l\n")]:
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as handle:
                handle.write(content)
        os.chmod(os.path.join(root, "noread"), 0o311)    # may be entered, not read
        os.chmod(os.path.join(root, "nosearch"), 0o644)  # may be read, not entered
        os.chmod(os.path.join(root, "locked.txt"), 0o000)
        environment = dict(os.environ, TARNSHELL_DRIVE_C=root)
        result = subprocess.run([setpriv, *NOBODY, binary], input=KEYS, cwd="/",
                                capture_output=True, env=environment, timeout=20)
        for name in ("noread", "nosearch"):
            os.chmod(os.path.join(root, name), 0o755)
    transcript = result.stdout.decode()
    transcript = re.sub(r"(?m)\d\d-\d\d-\d\d\d\d +\d+:\d\d[ap]$", "DATE", transcript)
    transcript = re.sub(r"(?m)^[\d,]+ bytes free$", "FREE bytes free", transcript)
    if transcript != EXPECTED:
        print("transcript differs:\n" + transcript, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
