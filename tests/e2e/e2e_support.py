"""Pieces the end-to-end scripts share: fixture programs and the way a
tmux script is started and reports."""

import os
import shutil
import sys


# The exit code ctest reads as "skipped" (SKIP_RETURN_CODE): a test that
# cannot run here says so, and never passes instead.
SKIPPED = 77


class Failure(Exception):
    pass


def skipped(reason):
    """Says why the test cannot run here; returns the exit code to end with."""
    print(f"skipped: {reason}")
    return SKIPPED


def script(path, body):
    """An executable /bin/sh script holding body."""
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


PROMPT = "C:\\>"


def rows(lines):
    """A captured screen's rows without their trailing blanks."""
    return [line.rstrip() for line in lines]


def prompt_rows(lines, prompt=PROMPT):
    """The indexes of the rows that hold the bare prompt."""
    return [index for index, line in enumerate(lines) if line.rstrip() == prompt]


def last_row(lines, text):
    """The index of the last row that is text, or None."""
    found = [index for index, line in enumerate(lines) if line.rstrip() == text]
    return found[-1] if found else None


def rows_from(lines, first):
    """The rows from the last one that is `first` to the end of the screen,
    trailing blank rows dropped."""
    start = last_row(lines, first)
    kept = rows(lines[start:]) if start is not None else []
    while kept and kept[-1] == "":
        kept.pop()
    return kept


def prompt_after(lines, text, prompt=PROMPT):
    """Whether a bare prompt follows the last row that is text: the command
    it shows has ended."""
    start = last_row(lines, text)
    return start is not None and any(index > start for index in prompt_rows(lines, prompt))


def tmux_main(run, passed):
    """Runs run(binary) for a script called with the binary's path; a Failure
    it raises is the test's failure."""
    if len(sys.argv) != 2:
        print(f"usage: {os.path.basename(sys.argv[0])} PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    if shutil.which("tmux") is None:
        print("tmux is not installed", file=sys.stderr)
        return 1
    try:
        run(os.path.abspath(sys.argv[1]))
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print(f"{passed}: all checks passed")
    return 0
