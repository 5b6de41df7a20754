#!/usr/bin/env python3
"""The command line: exactly `--help` or `--version` answers on stdout and
exits 0 before the shell starts (no drive is resolved, no console opened, no
key read); every other command line is ignored and the shell runs as ever."""

import os
import re
import subprocess
import sys
import tempfile

VERSION = re.compile(r"tarnshell [0-9]+\.[0-9]+\.[0-9]+\n")

# (arguments, what stdout must be: "version", "help" or "shell")
CASES = [
    (["--version"], "version"),
    (["--help"], "help"),
    ([], "shell"),
    (["--HELP"], "shell"),
    (["-h"], "shell"),
    (["-v"], "shell"),
    (["--versions"], "shell"),
    (["--version="], "shell"),
    (["help"], "shell"),
    ([" --help"], "shell"),
    ([""], "shell"),
    (["--version", "--help"], "shell"),
    (["--help", "dir"], "shell"),
    (["dir", "--version"], "shell"),
]


def run(binary, arguments, root, answers):
    # A drive setting that names nothing is told in the console once the
    # drives are resolved; the answers must not get that far: with that bad
    # setting alone, resolving the drives would end the start with 1.
    env = {"PATH": "/usr/bin:/bin", "TERM": "dumb", "HOME": root,
           "TARNSHELL_DRIVE_Q": os.path.join(root, "missing")}
    if not answers:
        env["TARNSHELL_DRIVE_C"] = root
    return subprocess.run([binary] + arguments, input=b"exit\r", env=env, cwd=root,
                          capture_output=True, timeout=30)


def check(binary, arguments, expected, root):
    result = run(binary, arguments, root, expected != "shell")
    out = result.stdout.decode("utf-8", "replace")
    err = result.stderr.decode("utf-8", "replace")
    problems = []
    if result.returncode != 0:
        problems.append(f"exit code {result.returncode}")
    if expected == "version":
        if not VERSION.fullmatch(out):
            problems.append(f"stdout {out!r} is not one version line")
    elif expected == "help":
        if not out.startswith("Usage: tarnshell [--help | --version]\n") or not out.endswith("\n"):
            problems.append(f"stdout {out[:60]!r}... is not the usage text")
        # The text is read in a terminal of 80 columns.
        problems += [f"help line wider than 79: {line!r}" for line in out.splitlines()
                     if len(line) > 79]
    else:
        missing = os.path.join(root, "missing")
        if out != f"Drive Q: is not mapped: {missing} is not a directory\nC:\\>exit\n\n":
            problems.append(f"stdout {out!r} is not the session's transcript")
    if err:
        problems.append(f"stderr {err!r}")
    return [f"{arguments!r}: {problem}" for problem in problems]


def check_full_stdout(binary, root):
    """An answer that cannot be written is a failure, not exit code 0."""
    with open("/dev/full", "wb") as full:
        result = subprocess.run([binary, "--help"], stdout=full, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, cwd=root, timeout=30)
    if result.returncode != 1 or b"cannot write" not in result.stderr:
        return [f"--help to a full stdout: exit code {result.returncode}, "
                f"stderr {result.stderr!r}"]
    return []


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarnshell-args-") as root:
        for arguments, expected in CASES:
            failures += check(binary, arguments, expected, root)
        failures += check_full_stdout(binary, root)
    for failure in failures:
        print(f"FAIL {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"command line: {len(CASES)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
