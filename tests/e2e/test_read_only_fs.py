#!/usr/bin/env python3
"""REN and DEL on a drive whose file system is mounted read-only: each says
that it failed, and no file is lost or reported as changed. Needs a private
mount namespace (`unshare -m`, as root); skipped with a message elsewhere."""

import os
import shutil
import subprocess
import sys
import tempfile

from e2e_support import skipped

KEYS = b"ren a.txt b.txt\rren *.txt *.bak\rdel a.txt\rdel *.txt\rn\r"

EXPECTED = """C:\\>ren a.txt b.txt
19 unknown error

C:\\>ren *.txt *.bak
19 unknown error

C:\\>del a.txt
...erasing A.TXT
19

C:\\>del *.txt
Prompt before erasing each file? n
...erasing A.TXT
19
...erasing C.TXT
19

C:\\>
"""

# Mounts a small tmpfs on the drive's directory, fills it, makes it
# read-only and runs the shell there, then lists what the drive holds (the
# mount ends with the namespace).
SETUP = """set -e
mount -t tmpfs -o size=1m tmpfs "$DRIVE"
printf a > "$DRIVE/a.txt"
printf c > "$DRIVE/c.txt"
mount -o remount,ro "$DRIVE"
cd "$DRIVE"
set +e
"$BINARY"
code=$?
for name in "$DRIVE"/*; do printf '%s=%s\\n' "${name##*/}" "$(cat "$name")"; done > "$AFTER"
exit $code
"""


def main():
    if len(sys.argv) != 2:
        print("usage: test_read_only_fs.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    unshare = shutil.which("unshare")
    if unshare is None or subprocess.run(
            [unshare, "-m", "--propagation", "private", "true"],
            capture_output=True).returncode != 0:
        return skipped("no private mount namespace here (unshare -m needs root)")
    root = tempfile.mkdtemp(prefix="tarnshell-rofs-")
    drive = os.path.join(root, "c")
    os.mkdir(drive)
    try:
        env = {"PATH": "/usr/bin:/bin", "TERM": "dumb", "HOME": root,
               "TARNSHELL_DRIVE_C": drive, "DRIVE": drive, "BINARY": binary,
               "AFTER": os.path.join(root, "after")}
        result = subprocess.run(
            [unshare, "-m", "--propagation", "private", "sh", "-c", SETUP],
            input=KEYS, env=env, capture_output=True, timeout=30)
        actual = result.stdout.decode("utf-8", errors="backslashreplace")
        if result.returncode == 1 and b"mount" in result.stderr:
            return skipped("tmpfs cannot be mounted here: " +
                           result.stderr.decode(errors="replace"))
        if actual != EXPECTED or result.returncode != 255:
            print("FAIL: transcript (exit %d):\n%s\n--- expected:\n%s\n--- stderr:\n%s"
                  % (result.returncode, actual, EXPECTED, result.stderr.decode(errors="replace")),
                  file=sys.stderr)
            return 1
        with open(os.path.join(root, "after"), encoding="utf-8") as handle:
            after = handle.read()
        if after != "a.txt=a\nc.txt=c\n":
            print("FAIL: the drive holds afterwards:\n" + after, file=sys.stderr)
            return 1
        print("read-only file system: all checks passed")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
