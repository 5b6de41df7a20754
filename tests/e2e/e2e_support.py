"""Pieces the end-to-end scripts share: fixture programs and the way a
tmux script is started and reports."""

import os
import shutil
import sys


class Failure(Exception):
    pass


def script(path, body):
    """An executable /bin/sh script holding body."""
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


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
