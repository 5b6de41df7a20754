#!/usr/bin/env python3
"""Wildcards in a host program's arguments: each table line is typed
headless, and the argv a recording program gets is compared. Patterns
match host names case-blind, sorted byte by byte; a leading "." only for a
pattern that starts with one; links leading out of the drive never match;
a pattern matching nothing, or held in double quotes, goes as typed; a
stand-in's arguments are left alone; a line the host's argument limit
cannot take starts nothing and says so.

Usage: test_wildcards.py PATH_TO_TARNSHELL
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import script  # noqa: E402

# typed arguments, the argv the program gets after its own name; {root} is
# the drive's host root.
CASES = [
    ("*.txt", ["B.TXT", "a.txt", "c.TXT", "in.txt", "my notes.txt"]),
    ("*.TxT", ["B.TXT", "a.txt", "c.TXT", "in.txt", "my notes.txt"]),
    ("?.txt", ["B.TXT", "a.txt", "c.TXT"]),
    ("my*", ["my notes.txt"]),
    (".*", [".hidden.txt"]),
    ("*hidden*", ["*hidden*"]),
    ("*.none", ["*.none"]),
    ('"*.txt"', ["*.txt"]),
    ('"a"*.txt', ["a.txt"]),
    ("src\\*.c", ["src/x.c", "src/y.c"]),
    ("src\\*", ["src/x.c", "src/y.c"]),
    ("..\\*.md", ["../readme.md"]),
    ('"sub dir"\\*.c', ["sub dir/z.c"]),
    ("\\src\\?.c", ["{root}/src/x.c", "{root}/src/y.c"]),
    ("c:\\src\\x*", ["{root}/src/x.c"]),
    ("*\\*.c", ["*\\*.c"]),
    ("nodir\\*.c", ["nodir\\*.c"]),
    ("-l *.md x", ["-l", "readme.md", "x"]),
    ("out*", ["out*"]),
]


def fixture():
    root = tempfile.mkdtemp(prefix="tarnshell-wild-")
    for name in ("a.txt", "B.TXT", "c.TXT", "my notes.txt", ".hidden.txt", "readme.md"):
        open(os.path.join(root, name), "w").close()
    os.makedirs(os.path.join(root, "src"))
    os.makedirs(os.path.join(root, "sub dir"))
    os.makedirs(os.path.join(root, "BIN"))
    for name in ("src/x.c", "src/y.c", "sub dir/z.c"):
        open(os.path.join(root, name), "w").close()
    os.symlink("a.txt", os.path.join(root, "in.txt"))
    # Leading out of the drive: neither matched nor handed on.
    os.symlink("/etc/hostname", os.path.join(root, "out.txt"))
    os.symlink("/etc", os.path.join(root, "outdir"))
    script(os.path.join(root, "BIN", "REC"),
           'for a in "$@"; do printf "%s\\0" "$a"; done > "$ARGV_FILE"')
    return root


def run(binary, root, lines, extra=None):
    env = {"PATH": os.path.join(root, "BIN") + ":/usr/bin:/bin", "TARNSHELL_DRIVE_C": root,
           "HOME": root, "TERM": "dumb", "LANG": "C.UTF-8", "ARGV_FILE": os.path.join(root, "argv"), **(extra or {})}
    typed = "".join(line + "\r" for line in lines)
    return subprocess.run([binary], input=typed.encode(), env=env, capture_output=True,
                          timeout=120, cwd=root)


def main():
    binary = os.path.abspath(sys.argv[1])
    root = fixture()
    failures = []
    try:
        for typed, wanted in CASES:
            argv_file = os.path.join(root, "argv")
            if os.path.exists(argv_file):
                os.unlink(argv_file)
            # ".." from the root stays at the root: src is the place to start.
            lines = ["cd src", "rec " + typed] if typed.startswith("..") else ["rec " + typed]
            result = run(binary, root, lines)
            try:
                with open(argv_file, "rb") as handle:
                    got = handle.read().split(b"\0")[:-1]
            except OSError:
                failures.append(f"{typed!r}: the program did not run: {result.stdout!r}")
                continue
            wanted_bytes = [w.replace("{root}", root).encode() for w in wanted]
            if got != wanted_bytes:
                failures.append(f"{typed!r}: got {got!r}, wanted {wanted_bytes!r}")

        # The editor stand-in gets its words as typed.
        editor = os.path.join(root, "BIN", "myedit")
        script(editor, 'for a in "$@"; do printf "%s\\0" "$a"; done > "$ARGV_FILE"')
        result = run(binary, root, ["edit *.txt"], {"VISUAL": editor})
        with open(os.path.join(root, "argv"), "rb") as handle:
            got = handle.read().split(b"\0")[:-1]
        if got != [b"*.txt"]:
            failures.append(f"edit *.txt: the editor got {got!r}")

        # More names than the host's argument limit takes: nothing starts.
        many = os.path.join(root, "many")
        os.makedirs(many)
        for i in range(100000):
            open(os.path.join(many, "entry-with-a-longer-name-%06d.txt" % i), "w").close()
        os.unlink(os.path.join(root, "argv"))
        result = run(binary, root, ["rec many\\*.txt | wc -l", "rec many\\*99999.txt"])
        lines = result.stdout.decode().splitlines()
        if "Too many names for one command line: many\\*.txt" not in lines:
            failures.append(f"100,000 names: no message in {lines!r}")
        with open(os.path.join(root, "argv"), "rb") as handle:
            got = handle.read().split(b"\0")[:-1]
        if got != [b"many/entry-with-a-longer-name-099999.txt"]:
            failures.append(f"a pattern among 100,000 names gave {got!r}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        return 1
    print("wildcards: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
