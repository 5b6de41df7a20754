#!/usr/bin/env python3
"""COPY end to end, headless, on fixture drives: one table of fixture trees and
typed lines -> the exact transcript and the files left behind (contents,
sizes, times, modes, links). Then the full-disk and read-only cases on small
tmpfs mounts in a private mount namespace (unshare -m), run on their own with
the argument "mounts" where the machine allows it; skipped (77) where it
does not."""

import errno
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from e2e_support import skipped

STAMP = "1995-03-07 13:07:00"


def seconds_of(stamp):
    return time.mktime(time.strptime(stamp, "%Y-%m-%d %H:%M:%S"))


# Set-up steps: ("file", path, bytes[, stamp]), ("dir", path), ("mode", path, mode),
# ("link", path, target) for a symbolic link, ("hard", path, existing),
# ("fifo", path), ("xattr", path, name, value).
BASE = [
    ("dir", "c/work"), ("dir", "d"),
    ("file", "c/work/a.txt", b"alpha\r\n", STAMP),
    ("file", "c/work/b.txt", b"bee\r\n", "2001-09-30 08:15:42"),
]


def long_line(total):
    """A COPY line of exactly `total` characters whose target name is too long."""
    head = "copy a.txt d:\\"
    return head + "x" * (total - len(head))


def wrapped(text):
    return [text[i:i + 80] for i in range(0, len(text), 80)] or [""]


# Each case: name, set-up steps, the typed lines with their output, and the
# files afterwards: path -> bytes, None for "must not exist", or a callable
# given the fixture root that returns an error text or None.
CASES = [
    ("self-copy refused", BASE, [
        ("C:\\WORK>", "copy a.txt", ["A file cannot be copied onto itself"]),
        ("C:\\WORK>", "copy a.txt /v b", ["A file cannot be copied onto itself"]),
    ], {"c/work/a.txt": b"alpha\r\n"}),
    ("self-copy allowed under its own name and through another spelling", BASE, [
        ("C:\\WORK>", "copy a.txt a.txt", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy a.txt \\work", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
    ], {"c/work/a.txt": b"alpha\r\n", "time c/work/a.txt": STAMP}),
    ("self-copy through a symbolic link and a hard link",
     BASE + [("link", "c/work/sym.txt", "a.txt"), ("hard", "c/work/hard.txt", "c/work/a.txt"),
             ("link", "c/work/here", ".")], [
        ("C:\\WORK>", "copy a.txt sym.txt", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy a.txt hard.txt", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy hard.txt a.txt", ["Copying C:\\WORK\\HARD.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy a.txt here", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
    ], {"c/work/a.txt": b"alpha\r\n",
        "links": lambda root: None if os.stat(os.path.join(root, "c/work/a.txt")).st_nlink == 2
        and os.path.islink(os.path.join(root, "c/work/sym.txt")) else "a link was broken"}),
    ("into a directory, with the time stamp; a read-only source", BASE + [
        ("file", "c/work/ro.txt", b"locked", "1999-12-31 23:59:58"), ("mode", "c/work/ro.txt", 0o444)], [
        ("C:\\WORK>", "copy a.txt d:\\", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy ro.txt d:", ["Copying C:\\WORK\\RO.TXT", "1 file copied"]),
    ], {"d/a.txt": b"alpha\r\n", "time d/a.txt": STAMP, "d/ro.txt": b"locked",
        "time d/ro.txt": "1999-12-31 23:59:58", "mode d/ro.txt": 0o644}),
    # A packed DOS time has even seconds from 1980 to 2107 only; the copy has
    # the host's time of its source all the same.
    ("the time stamp of an odd second and of one before 1980", BASE + [
        ("file", "c/work/odd.txt", b"odd", "2001-09-30 08:15:43"),
        ("file", "c/work/old.txt", b"old", "1975-06-01 12:00:01")], [
        ("C:\\WORK>", "copy o*.txt d:\\",
         ["Copying C:\\WORK\\ODD.TXT", "Copying C:\\WORK\\OLD.TXT", "2 files copied"]),
    ], {"time d/odd.txt": "2001-09-30 08:15:43", "time d/old.txt": "1975-06-01 12:00:01"}),
    ("a drive alone is its current directory", BASE + [("dir", "b/sub")], [
        ("C:\\WORK>", "b:", []),
        ("B:\\>", "cd sub", []),
        ("B:\\SUB>", "c:", []),
        ("C:\\WORK>", "copy a.txt b:", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy b.txt b:new.txt", ["Copying C:\\WORK\\B.TXT", "1 file copied"]),
    ], {"b/sub/a.txt": b"alpha\r\n", "b/sub/new.txt": b"bee\r\n", "b/a.txt": None}),
    ("a trailing backslash on a missing directory makes a file name", BASE, [
        ("C:\\WORK>", "copy a.txt d:\\new\\", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
    ], {"d/new": b"alpha\r\n"}),
    ("missing target directories", BASE + [("dir", "b")], [
        ("C:\\WORK>", "copy a.txt nosuch\\x.txt", ["Target directory not found"]),
        ("C:\\WORK>", "copy a.txt d:\\s*\\x.txt", ["Target directory not found"]),
        # A failed change into a directory of another drive leaves that
        # drive current.
        ("D:\\>", "copy a.txt q:", ["Target directory not found"]),
        ("D:\\>", "copy a.txt b:\\nosuch\\x.txt", ["Target directory not found"]),
        ("B:\\>", "c:", []),
    ], {"c/work/nosuch": None, "b/nosuch": None}),
    ("a rooted target gets the current drive", BASE + [("dir", "c/dos")], [
        ("C:\\WORK>", "copy a.txt \\dos\\x.txt", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
    ], {"c/dos/x.txt": b"alpha\r\n"}),
    ("a wildcard target is refused", BASE, [
        ("C:\\WORK>", "copy a.txt *.bak",
         [" Unable to create C:\\WORK\\*.BAK. Is disk write-protected?"]),
    ], {"c/work/*.bak": None, "c/work/a.bak": None}),
    ("several sources onto one target, which is cut to the last one's length",
     BASE + [("file", "c/work/all.dat", b"older and longer than either source")], [
        ("C:\\WORK>", "copy *.txt all.dat",
         ["Copying C:\\WORK\\A.TXT", "Copying C:\\WORK\\B.TXT", "2 files copied"]),
    ], {"c/work/all.dat": b"bee\r\n", "time c/work/all.dat": "2001-09-30 08:15:42"}),
    ("hidden, system and directory entries are passed over",
     [("dir", "c/work/sub"), ("dir", "d"), ("file", "c/work/.secret", b"s"),
      ("fifo", "c/work/pipe"), ("file", "c/work/k.txt", b"kept"),
      ("file", "c/work/flag.txt", b"f"), ("xattr", "c/work/flag.txt", "user.DOSATTRIB", b"0x4\0")], [
        ("C:\\WORK>", "copy *.* d:\\", ["Copying C:\\WORK\\K.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy sub d:\\", ["0 file copied"]),
        ("C:\\WORK>", "copy pipe d:\\", ["0 file copied"]),
    ], {"d/k.txt": b"kept", "d/pipe": None, "d/sub": None, "d/.secret": None,
        "d/flag.txt": None}),
    ("drive A keeps the directory COPY entered", BASE + [("dir", "a/sub")], [
        ("C:\\WORK>", "copy a.txt a:\\sub", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
        ("C:\\WORK>", "a:", []),
        ("A:\\SUB>", "c:", []),
    ], {"a/sub/a.txt": b"alpha\r\n"}),
    ("two spaces: every file of the current directory", BASE, [
        ("C:\\WORK>", "copy  d:\\",
         ["Copying C:\\WORK\\A.TXT", "Copying C:\\WORK\\B.TXT", "2 files copied"]),
    ], {"d/a.txt": b"alpha\r\n", "d/b.txt": b"bee\r\n"}),
    ("a long name is kept when the name comes from the source",
     BASE + [("file", "c/work/My Notes.markdown", b"long"), ("file", "c/work/UPPER.TXT", b"up")], [
        ("C:\\WORK>", "copy *.mar d:\\", ["Copying C:\\WORK\\MY_N~VOZ.MAR", "1 file copied"]),
        ("C:\\WORK>", "copy upper.txt d:\\", ["Copying C:\\WORK\\UPPER.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy a.txt d:\\Named.TXT", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
    ], {"d/My Notes.markdown": b"long", "d/UPPER.TXT": b"up", "d/named.txt": b"alpha\r\n"}),
    ("a target named by its long host name is that file; a new one needs an 8.3 name",
     BASE + [("file", "d/notes.markdown", b"the old notes")], [
        ("C:\\WORK>", "copy a.txt d:\\notes.markdown", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy a.txt d:\\other.markdown",
         [" Unable to create D:\\OTHER.MARKDOWN. Is disk write-protected?"]),
    ], {"d/notes.markdown": b"alpha\r\n", "d/other.markdown": None}),
    ("an existing target is replaced whole: mode and attributes kept, hard links keep the old",
     BASE + [("file", "d/a.txt", b"the old contents, longer"), ("mode", "d/a.txt", 0o640),
             ("xattr", "d/a.txt", "user.DOSATTRIB", b"0x20\0"), ("hard", "d/old.lnk", "d/a.txt"),
             ("file", "d/real.txt", b"real"), ("link", "d/via.txt", "real.txt")], [
        ("C:\\WORK>", "copy a.txt d:\\", ["Copying C:\\WORK\\A.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy b.txt d:\\via.txt", ["Copying C:\\WORK\\B.TXT", "1 file copied"]),
    ], {"d/a.txt": b"alpha\r\n", "mode d/a.txt": 0o640, "d/old.lnk": b"the old contents, longer",
        "xattr d/a.txt": (b"user.DOSATTRIB", b"0x20\0"), "d/real.txt": b"bee\r\n",
        "via is a link": lambda root: None if os.path.islink(os.path.join(root, "d/via.txt"))
        else "the link was replaced"}),
    ("a read-only target is refused and kept",
     BASE + [("file", "d/a.txt", b"keep"), ("mode", "d/a.txt", 0o444)], [
        ("C:\\WORK>", "copy *.txt d:\\",
         [" Unable to create D:\\A.TXT. Is disk write-protected?"]),
    ], {"d/a.txt": b"keep", "d/b.txt": None}),
    ("no arguments, one character, nothing found", BASE, [
        ("C:\\WORK>", "copy", []),
        ("C:\\WORK>", "copy x", []),
        ("C:\\WORK>", "copy nothing.txt d:\\", ["Source file not found or drive not ready"]),
        ("C:\\WORK>", "copy nosuch\\*.* d:\\", ["Source file not found or drive not ready"]),
    ], {}),
    ("bad input", BASE, [
        ("C:\\WORK>", "copy         ", []),
        # A "/" in the first position is no switch: the source, without a
        # target, is then in the current directory.
        ("C:\\WORK>", "copy /v", ["A file cannot be copied onto itself"]),
        ("C:\\WORK>", "copy /v d:\\", ["Source file not found or drive not ready"]),
        ("C:\\WORK>", "copy \"a.txt\" d:\\", ["Source file not found or drive not ready"]),
        ("C:\\WORK>", "copy w*\\a.txt d:\\", ["Source file not found or drive not ready"]),
        ("C:\\WORK>", "copy q:a.txt", ["Source file not found or drive not ready"]),
        ("C:\\WORK>", long_line(119),
         wrapped(" Unable to create D:\\" + "X" * 105 + ". Is disk write-protected?")),
        ("C:\\WORK>", long_line(120),
         wrapped(" Unable to create D:\\" + "X" * 106 + ". Is disk write-protected?")),
    ], {"c/work/a.txt": b"alpha\r\n", "d": lambda root: None if not os.listdir(
        os.path.join(root, "d")) else "something was created in D:"}),
]


def build(root, steps):
    for step in steps:
        kind, path = step[0], os.path.join(root, step[1])
        if kind == "dir":
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if kind == "file":
            with open(path, "wb") as handle:
                handle.write(step[2])
            if len(step) > 3:
                os.utime(path, (seconds_of(step[3]), seconds_of(step[3])))
        elif kind == "mode":
            os.chmod(path, step[2])
        elif kind == "link":
            os.symlink(step[2], path)
        elif kind == "hard":
            os.link(os.path.join(root, step[2]), path)
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "xattr":
            os.setxattr(path, step[2], step[3])


def run_shell(binary, root, lines, cwd, prefix=()):
    env = {"PATH": "/usr/bin:/bin", "TERM": "dumb", "HOME": root, "LC_ALL": "C"}
    for letter in "ABCD":
        if os.path.isdir(os.path.join(root, letter.lower())):
            env[f"TARNSHELL_DRIVE_{letter}"] = os.path.join(root, letter.lower())
    keys = "".join(line + "\r" for line in lines).encode()
    result = subprocess.run(list(prefix) + [binary], input=keys, cwd=cwd, env=env,
                            capture_output=True, timeout=60)
    return result


def transcript(steps):
    lines = []
    for prompt, typed, output in steps:
        lines += wrapped((prompt + typed).rstrip())
        lines += output
        lines.append("")
    return lines


def check_files(root, expected):
    problems = []
    for key, want in expected.items():
        word, _, rest = key.partition(" ")
        if callable(want):
            if (error := want(root)) is not None:
                problems.append(f"{key}: {error}")
            continue
        if word == "time":
            got = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(
                os.stat(os.path.join(root, rest)).st_mtime))
            if got != want:
                problems.append(f"{rest}: time {got}, expected {want}")
        elif word == "mode":
            got = stat.S_IMODE(os.stat(os.path.join(root, rest)).st_mode)
            if got != want:
                problems.append(f"{rest}: mode {got:o}, expected {want:o}")
        elif word == "xattr":
            got = os.getxattr(os.path.join(root, rest), want[0])
            if got != want[1]:
                problems.append(f"{rest}: {want[0]!r} is {got!r}, expected {want[1]!r}")
        elif want is None:
            if os.path.lexists(os.path.join(root, key)):
                problems.append(f"{key} exists")
        else:
            try:
                with open(os.path.join(root, key), "rb") as handle:
                    got = handle.read()
            except OSError as error:
                problems.append(f"{key}: {error}")
                continue
            if got != want:
                problems.append(f"{key} holds {got!r}, expected {want!r}")
    # A replaced file leaves no temporary one behind, whatever happened.
    for directory, _, names in os.walk(root):
        for name in names:
            if name.startswith(".tarnshell-copy-"):
                problems.append(f"left behind: {os.path.join(directory, name)}")
    return problems


def compare(name, result, expected_lines):
    actual = result.stdout.decode("utf-8", errors="backslashreplace").split("\n")
    if actual[-1] == "":
        actual.pop()
    if actual and actual[-1] == "C:\\WORK>":
        actual.pop()
    else:
        return [f"no final prompt; transcript: {actual}"]
    if actual != expected_lines:
        for index in range(max(len(actual), len(expected_lines))):
            want = expected_lines[index] if index < len(expected_lines) else None
            got = actual[index] if index < len(actual) else None
            if want != got:
                return [f"line {index + 1}: expected {want!r}, actual {got!r}"]
    return []


def run_cases(binary):
    failures = 0
    for name, steps, session, files in CASES:
        root = tempfile.mkdtemp(prefix="tarnshell-copy-")
        try:
            try:
                build(root, steps)
            except OSError as error:
                if error.errno != errno.ENOTSUP:
                    raise
                print(f"SKIP {name}: the file system here has no user extended attributes")
                continue
            result = run_shell(binary, root, [typed for _, typed, _ in session],
                               os.path.join(root, "c/work"))
            problems = compare(name, result, transcript(session)) + check_files(root, files)
            if result.returncode != 255:
                problems.append(f"exit code {result.returncode}")
        finally:
            subprocess.run(["chmod", "-R", "u+rwx", root], capture_output=True)
            shutil.rmtree(root, ignore_errors=True)
        if problems:
            failures += 1
            print(f"FAIL {name}:", *problems, sep="\n  ", file=sys.stderr)
    return failures


# On a tmpfs of 64 KiB, a file of 200 KiB cannot fit. Each case mounts the
# small file system as drive D: inside its own mount namespace.
MOUNT_CASES = [
    ("a new target on a full disk", "size=64k", [
        ("C:\\WORK>", "copy small.txt d:\\", ["Copying C:\\WORK\\SMALL.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy big.dat d:\\", ["Copying C:\\WORK\\BIG.DAT", "Insufficient disk space"]),
        ("C:\\WORK>", "copy *.* d:\\",
         ["Copying C:\\WORK\\BIG.DAT", "Insufficient disk space"]),
    ], {"d/small.txt": b"small", "d/big.dat": None}),
    ("an existing target on a full disk stays as it was", "size=64k", [
        ("C:\\WORK>", "copy small.txt d:\\big.dat", ["Copying C:\\WORK\\SMALL.TXT", "1 file copied"]),
        ("C:\\WORK>", "copy big.dat d:\\", ["Copying C:\\WORK\\BIG.DAT", "Insufficient disk space"]),
    ], {"d/big.dat": b"small"}),
    ("a read-only file system", "size=64k,ro", [
        ("C:\\WORK>", "copy small.txt d:\\",
         [" Unable to create D:\\SMALL.TXT. Is disk write-protected?"]),
    ], {"d/small.txt": None}),
]


def run_mount_cases(binary):
    probe = subprocess.run(["unshare", "-m", "sh", "-c",
                            "mount -t tmpfs -o size=64k tmpfs /mnt && umount /mnt"],
                           capture_output=True)
    if probe.returncode != 0:
        return None
    failures = 0
    for name, options, session, files in MOUNT_CASES:
        root = tempfile.mkdtemp(prefix="tarnshell-copy-")
        try:
            build(root, [("dir", "c/work"), ("dir", "d"), ("dir", "keep"),
                         ("file", "c/work/small.txt", b"small"),
                         ("file", "c/work/big.dat", os.urandom(200 * 1024))])
            lines = [typed for _, typed, _ in session]
            mount_point = os.path.join(root, "d")
            # The file system stays mounted only inside the namespace: its
            # contents are copied out for the checks before the shell's
            # namespace goes away.
            wrapper = ("mount -t tmpfs -o " + options.replace(",ro", "") + " tmpfs \"$1\" && "
                       + ("mount -o remount,ro \"$1\" && " if options.endswith(",ro") else "")
                       + "\"$3\"; code=$?; cp -a \"$1\"/. \"$2\"/; exit $code")
            result = run_shell(binary, root, lines, os.path.join(root, "c/work"),
                               prefix=["unshare", "-m", "sh", "-c", wrapper, "sh", mount_point,
                                       os.path.join(root, "keep")])
            problems = compare(name, result, transcript(session))
            kept = {key.replace("d/", "keep/", 1) if not callable(value) else key: value
                    for key, value in files.items()}
            problems += check_files(root, kept)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        if problems:
            failures += 1
            print(f"FAIL {name}:", *problems, sep="\n  ", file=sys.stderr)
    return failures


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["mounts"]):
        print("usage: test_copy_table.py PATH_TO_TARNSHELL [mounts]", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    if sys.argv[2:] == ["mounts"]:
        failures = run_mount_cases(binary)
        if failures is None:
            return skipped("no private mount namespace here (unshare -m needs root)")
    else:
        failures = run_cases(binary)
    if failures:
        return 1
    print("COPY end to end: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
