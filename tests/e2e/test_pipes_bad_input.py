#!/usr/bin/env python3
"""Bad input for pipes and redirection, headless: each case ends with a
clear message or the documented result, nothing lost and no hang (the
shell must answer the line after it).

Usage: test_pipes_bad_input.py PATH_TO_TARNSHELL
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import script  # noqa: E402


def fixture():
    root = tempfile.mkdtemp(prefix="tarnshell-pipes-")
    os.makedirs(os.path.join(root, "BIN"))
    # Megabytes of text for a built-in to write into a pipe.
    with open(os.path.join(root, "BIG.TXT"), "w") as handle:
        for i in range(200000):
            handle.write("line %06d of a long file that a reader never reads\r\n" % i)
    os.mkfifo(os.path.join(root, "FIFO"))
    with open(os.path.join(root, "KEEP.TXT"), "w") as handle:
        handle.write("kept\n")
    os.symlink("/tmp", os.path.join(root, "OUT"))
    script(os.path.join(root, "BIN", "NOREAD"), "echo done")
    os.symlink("/bin/cat", os.path.join(root, "BIN", "c"))
    return root


def limit_file_size():
    """A disk that fills at 10,000 bytes: writes past it fail (EFBIG)."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))


def run(binary, root, lines, preexec=None):
    env = {"PATH": os.path.join(root, "BIN") + ":/usr/bin:/bin", "TARNSHELL_DRIVE_C": root,
           "TARNSHELL_DRIVE_D": "/dev", "HOME": root, "TERM": "dumb", "LANG": "C.UTF-8"}
    typed = "".join(line + "\r" for line in lines) + "echo still here\r"
    result = subprocess.run([binary], input=typed.encode(), env=env, capture_output=True,
                            timeout=120, cwd=root, preexec_fn=preexec)
    return result.returncode, result.stdout.decode("utf-8", "replace").splitlines()


def follows(lines, typed, wanted):
    """The rows after the typed line, up to the next prompt."""
    prompt = "C:\\>" + typed
    # A long line wraps at 80 columns on the console.
    rows = [prompt[i:i + 80] for i in range(0, len(prompt), 80)]
    starts = [i for i in range(len(lines)) if lines[i:i + len(rows)] == rows]
    if not starts:
        return f"{typed!r} never typed: {lines!r}"
    at = starts[0] + len(rows)
    got = []
    while at < len(lines) and not lines[at].startswith("C:\\>"):
        got.append(lines[at])
        at += 1
    return None if got == wanted else f"{typed!r}: got {got!r}, wanted {wanted!r}"


# typed line, the rows it leaves before the next prompt
CASES = [
    (">", ["Missing file name after >"]),
    ("|", ["Missing command before |"]),
    ("< <", ["Missing file name after <"]),
    # A FIFO would block the open: it is no file to write.
    ("dir > fifo", ["File creation error - fifo", ""]),
    ("c < fifo", ["File not found - fifo"]),
    # A device other than NUL, and a link leading out of the drive.
    ("dir > d:\\null", ["File creation error - d:\\null", ""]),
    ("dir > d:\\tty", ["File creation error - d:\\tty", ""]),
    ("dir > out\\x.txt", ["File creation error - out\\x.txt", ""]),
    # A reader that never reads: the feeder ends when it does, and the
    # shell goes on.
    ("type big.txt | noread", ["done"]),
    # A reader that ends at once: no hang, no death by SIGPIPE.
    ("type big.txt | head -1", ["line 000000 of a long file that a reader never reads"]),
    ("type big.txt | c | c | wc -l", ["200000"]),
    # As many stages as the 120-byte line holds.
    ("type keep.txt" + "|c" * 53, ["kept"]),
]


def main():
    binary = os.path.abspath(sys.argv[1])
    root = fixture()
    failures = []
    try:
        code, lines = run(binary, root, [typed for typed, _ in CASES])
        for typed, wanted in CASES:
            problem = follows(lines, typed, wanted)
            if problem:
                failures.append(problem)
        if "still here" not in lines:
            failures.append(f"the shell did not answer the line after: {lines[-5:]!r}")
        if code != 255:
            failures.append(f"the shell ended with {code}, not 255 at the end of input")
        with open(os.path.join(root, "KEEP.TXT")) as handle:
            if handle.read() != "kept\n":
                failures.append("KEEP.TXT changed")
        # A target that fills: the listing ends with the message, and what
        # was written stays.
        code, lines = run(binary, root, ["type big.txt > full.txt", "dir > full2.txt"],
                          limit_file_size)
        problem = follows(lines, "type big.txt > full.txt", ["Error writing full.txt", ""])
        if problem:
            failures.append(problem)
        size = os.path.getsize(os.path.join(root, "full.txt"))
        if size != 10000:
            failures.append(f"full.txt holds {size} bytes, not the 10000 that fit")
        problem = follows(lines, "dir > full2.txt", [""])
        if problem:
            failures.append(problem)
        for name in ("full.txt", "full2.txt"):
            os.unlink(os.path.join(root, name))
        made = sorted(set(os.listdir(root)) - {"BIN", "BIG.TXT", "FIFO", "KEEP.TXT", "OUT"})
        if made:
            failures.append(f"files made by refused lines: {made!r}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        return 1
    print("pipes bad input: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
