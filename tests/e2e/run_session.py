#!/usr/bin/env python3
"""Runs one transcript session against the real binary, headless.

A session file sets up a fixture (drives, files, environment), then gives the
exact transcript the shell must write. Typed input is read off the prompt
lines of the transcript, so a session reads like the screen a user saw.

    drive C c                  map drive C: to <fixture>/c
    dir c/SUB                  a directory
    file c/A.TXT hello\\r\\n     a file; escapes \\n \\r \\t \\\\ \\xNN, in names
                               too ("c/My\\x20Notes.txt")
    script c/BIN/TOOL body     an executable /bin/sh script
    chmod 644 c/BIN/TOOL
    symlink c/LINK /etc
    hardlink c/SAME.TXT other/A.TXT   a second name of an existing file
    sparse c/BIG 5000000000
    mtime c/A.TXT 1995-03-07 13:07:00
    env NAME=value             $FIXTURE expands to the fixture root
    unset NAME
    cwd c/SUB
    ---
    C:\\>dir                    a prompt line: what follows the prompt is typed
    other lines                expected verbatim; {{regex}} matches a varying part
    <<< keys                   extra keys sent at this point (escapes allowed)
    | C:\\>literal              an expected line never taken as input
    === exit 255               ends the transcript: every line before it counts,
                               blank ones included
    --- files
    exists c/NEW | missing c/OLD | contains c/MARKER text
    mtime outside 2001-02-03 04:05:06
                               unchanged since the set-up gave it that time
                               (no entry was made and removed there either)
    --- tree                   every path under the fixture root after the run,
                               compared exactly (order free):
    c/SUB/                     a directory
    c/A.TXT = hello\r\n        a file of at most 64 bytes, its exact contents
    c/BIG 70000 sha256 0123456789abcdef
                               a larger one: its size and sha256 (16 digits)
    c/LINK -> /etc             a symbolic link and its target
    c/bad\\xffname             control bytes and bytes that are no UTF-8 in
                               names as escapes
    c/PIPE fifo                anything else: its kind
"""

import hashlib
import os
import re
import shlex
import stat
import shutil
import subprocess
import sys
import tempfile
import time

PROMPT = re.compile(r"^[A-Z]:\\[^>]*>")


def unescape(text):
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c == ord("\\") and i + 1 < len(raw):
            n = chr(raw[i + 1])
            if n == "n":
                out += b"\n"
            elif n == "r":
                out += b"\r"
            elif n == "t":
                out += b"\t"
            elif n == "\\":
                out += b"\\"
            elif n == "x" and i + 3 < len(raw):
                out.append(int(raw[i + 2:i + 4].decode(), 16))
                i += 2
            else:
                out += raw[i:i + 2]
            i += 2
            continue
        out.append(c)
        i += 1
    return bytes(out)


def line_pattern(expected):
    """A regular expression for one expected line with its {{holes}}."""
    parts = re.split(r"\{\{(.*?)\}\}", expected)
    pattern = ""
    for index, part in enumerate(parts):
        pattern += part if index % 2 else re.escape(part)
    return re.compile(pattern + r"\Z", re.S)


class Session:
    def __init__(self, path):
        self.path = path
        self.setup = []
        self.transcript = []
        self.checks = []
        self.tree = None
        self.exit_code = 255
        section = "setup"
        with open(path, encoding="utf-8") as handle:
            for number, raw in enumerate(handle.read().split("\n"), 1):
                line = raw.rstrip("\r")
                if section == "setup":
                    if line.strip() == "---":
                        section = "transcript"
                    elif line.strip() and not line.lstrip().startswith("#"):
                        self.setup.append((number, line.strip()))
                elif section != "setup" and line.strip() in ("--- files", "--- tree"):
                    section = line.strip()[4:]
                    if section == "tree":
                        self.tree = []
                elif section == "transcript":
                    if line.startswith("=== exit "):
                        self.exit_code = int(line.split()[2])
                        section = "after"
                    else:
                        self.transcript.append(line)
                elif section == "after":
                    pass
                elif section == "tree":
                    if line.strip():
                        self.tree.append(line.strip())
                else:
                    if line.strip() and not line.lstrip().startswith("#"):
                        self.checks.append((number, line.strip()))
        # Only the file's own last newline is dropped: blank lines before it
        # are expected lines.
        if section == "transcript" and self.transcript and self.transcript[-1] == "":
            self.transcript.pop()


def fail(session, message):
    print(f"{session.path}: {message}", file=sys.stderr)
    sys.exit(1)


def build_fixture(session, root):
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNSHELL_DRIVE_")}
    env["FIXTURE"] = root
    env["TERM"] = "dumb"
    cwd = root

    def host(relative):
        # Names take the escapes of contents too: "\x20" is a space.
        return os.fsdecode(os.path.join(os.fsencode(root), unescape(relative)))

    for number, line in session.setup:
        word, _, rest = line.partition(" ")
        rest = rest.replace("$FIXTURE", root)
        if word == "drive":
            letter, directory = rest.split(None, 1)
            os.makedirs(host(directory), exist_ok=True)
            env[f"TARNSHELL_DRIVE_{letter}"] = host(directory)
        elif word == "baddrive":
            letter, value = rest.split(None, 1)
            env[f"TARNSHELL_DRIVE_{letter}"] = value
        elif word == "dir":
            os.makedirs(host(rest), exist_ok=True)
        elif word == "file":
            name, _, contents = rest.partition(" ")
            os.makedirs(os.path.dirname(host(name)), exist_ok=True)
            with open(host(name), "wb") as handle:
                handle.write(unescape(contents))
        elif word == "script":
            name, _, body = rest.partition(" ")
            os.makedirs(os.path.dirname(host(name)), exist_ok=True)
            with open(host(name), "w", encoding="utf-8") as handle:
                handle.write("#!/bin/sh\n" + body + "\n")
            os.chmod(host(name), 0o755)
        elif word == "chmod":
            mode, name = rest.split(None, 1)
            os.chmod(host(name), int(mode, 8))
        elif word == "symlink":
            name, target = rest.split(None, 1)
            os.makedirs(os.path.dirname(host(name)), exist_ok=True)
            os.symlink(target, host(name))
        elif word == "hardlink":
            name, target = rest.split(None, 1)
            os.makedirs(os.path.dirname(host(name)), exist_ok=True)
            os.link(host(target), host(name))
        elif word == "sparse":
            name, size = rest.split(None, 1)
            with open(host(name), "wb") as handle:
                handle.truncate(int(size))
        elif word == "mtime":
            name, stamp = rest.split(None, 1)
            seconds = time.mktime(time.strptime(stamp, "%Y-%m-%d %H:%M:%S"))
            os.utime(host(name), (seconds, seconds), follow_symlinks=False)
        elif word == "env":
            name, _, value = rest.partition("=")
            env[name] = value
        elif word == "unset":
            env.pop(rest, None)
        elif word == "cwd":
            cwd = host(rest)
        else:
            fail(session, f"line {number}: unknown set-up word {word!r}")
    return env, cwd


def typed_input(session):
    keys = bytearray()
    expected = []
    # The unfinished prompt at the end of input is the transcript's last line;
    # a prompt line anywhere else was answered.
    unfinished = len(session.transcript) - 1
    for index, line in enumerate(session.transcript):
        if line.startswith("<<< "):
            keys += unescape(line[4:])
            continue
        if line.startswith("| "):
            expected.append(line[2:])
            continue
        match = PROMPT.match(line)
        if match and index != unfinished:
            keys += line[match.end():].encode("utf-8") + b"\r"
        expected.append(line)
    return bytes(keys), expected


def run_checks(session, root):
    for number, line in session.checks:
        word, _, rest = line.partition(" ")
        if word == "exists":
            if not os.path.lexists(os.path.join(root, rest)):
                fail(session, f"line {number}: {rest} does not exist")
        elif word == "missing":
            if os.path.lexists(os.path.join(root, rest)):
                fail(session, f"line {number}: {rest} exists")
        elif word == "mtime":
            name, stamp = rest.split(None, 1)
            seconds = time.mktime(time.strptime(stamp, "%Y-%m-%d %H:%M:%S"))
            if os.lstat(os.path.join(root, name)).st_mtime != seconds:
                fail(session, f"line {number}: {name} has changed")
        elif word == "contains":
            name, _, text = rest.partition(" ")
            try:
                with open(os.path.join(root, name), "rb") as handle:
                    data = handle.read()
            except OSError as error:
                fail(session, f"line {number}: {name}: {error}")
            wanted = unescape(text.replace("$FIXTURE", root))
            if wanted not in data:
                fail(session, f"line {number}: {name} lacks {wanted!r}; it holds {data!r}")
        else:
            fail(session, f"line {number}: unknown check {word!r}")


def escaped(data):
    """The file contents in the escapes of a `file` line."""
    out = ""
    for byte in data:
        if byte == 0x5C:
            out += "\\\\"
        elif byte == 0x0D:
            out += "\\r"
        elif byte == 0x0A:
            out += "\\n"
        elif byte == 0x09:
            out += "\\t"
        elif 0x20 <= byte < 0x7F:
            out += chr(byte)
        else:
            out += f"\\x{byte:02x}"
    # A session line loses its trailing blanks: they are written as escapes.
    stripped = out.rstrip(" ")
    return stripped + "\\x20" * (len(out) - len(stripped))


def escaped_name(path):
    """A host path as a tree line writes it: control bytes and bytes that
    are no UTF-8 as escapes, the rest as it is."""
    out = ""
    for character in os.fsencode(path).decode("utf-8", errors="surrogateescape"):
        code = ord(character)
        if 0xDC80 <= code <= 0xDCFF:
            out += f"\\x{code - 0xDC00:02x}"
        elif code < 0x20 or code == 0x7F:
            out += f"\\x{code:02x}"
        else:
            out += character
    return out


def actual_tree(root):
    """One line per path under root, in the form of a `--- tree` line."""
    lines = []
    for directory, subdirectories, files in os.walk(root):
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            relative = escaped_name(os.path.relpath(path, root))
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                lines.append(f"{relative} -> {os.readlink(path)}")
            elif stat.S_ISDIR(info.st_mode):
                lines.append(relative + "/")
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as handle:
                    data = handle.read()
                if len(data) <= 64:
                    lines.append(f"{relative} = {escaped(data)}".rstrip())
                else:
                    digest = hashlib.sha256(data).hexdigest()[:16]
                    lines.append(f"{relative} {len(data)} sha256 {digest}")
            else:
                lines.append(f"{relative} {'fifo' if stat.S_ISFIFO(info.st_mode) else 'special'}")
    return sorted(lines)


def check_tree(session, root):
    if session.tree is None:
        return
    actual = actual_tree(root)
    expected = sorted(line.replace("$FIXTURE", root) for line in session.tree)
    if actual != expected:
        print("--- actual tree ---", file=sys.stderr)
        for line in actual:
            print("  " + line, file=sys.stderr)
        for line in sorted(set(expected) - set(actual)):
            print(f"missing: {line}", file=sys.stderr)
        for line in sorted(set(actual) - set(expected)):
            print(f"unexpected: {line}", file=sys.stderr)
        fail(session, "the fixture tree after the run differs")


def main():
    if len(sys.argv) != 3:
        print("usage: run_session.py BINARY SESSION", file=sys.stderr)
        return 2
    binary, path = os.path.abspath(sys.argv[1]), sys.argv[2]
    session = Session(path)
    root = tempfile.mkdtemp(prefix="tarnshell-session-")
    try:
        env, cwd = build_fixture(session, root)
        keys, expected = typed_input(session)
        # A checker such as valgrind runs in front of the binary and makes it
        # many times slower; its own error exit code fails the session.
        wrapper = shlex.split(os.environ.get("TARNSHELL_TEST_WRAPPER", ""))
        if wrapper:
            # Found on the runner's PATH: a session may set its own.
            wrapper[0] = shutil.which(wrapper[0]) or wrapper[0]
        timeout = 300 if wrapper else 30
        try:
            result = subprocess.run(wrapper + [binary], input=keys, cwd=cwd, env=env,
                                    capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            fail(session, f"the shell did not end within {timeout} seconds")
        actual = result.stdout.decode("utf-8", errors="backslashreplace").split("\n")
        if actual and actual[-1] == "":
            actual.pop()
        problems = []
        for index in range(max(len(expected), len(actual))):
            want = expected[index] if index < len(expected) else None
            got = actual[index] if index < len(actual) else None
            if want is None or got is None or not line_pattern(want).match(got):
                problems.append(f"line {index + 1}:\n  expected {want!r}\n  actual   {got!r}")
                break
        if problems or result.returncode != session.exit_code:
            print("--- actual transcript ---", file=sys.stderr)
            for number, line in enumerate(actual, 1):
                print(f"{number:4} {line}", file=sys.stderr)
            if result.stderr:
                print("--- stderr ---\n" + result.stderr.decode(errors="replace"),
                      file=sys.stderr)
            for problem in problems:
                print(problem, file=sys.stderr)
            if result.returncode != session.exit_code:
                print(f"exit code {result.returncode}, expected {session.exit_code}",
                      file=sys.stderr)
            return 1
        run_checks(session, root)
        check_tree(session, root)
        return 0
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", root], capture_output=True)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
