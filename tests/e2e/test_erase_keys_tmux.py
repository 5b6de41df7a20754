#!/usr/bin/env python3
"""DEL's answers in the terminal front end, under tmux: line answers to the
two questions before the search, and one key before each file, where the
Enter a user types after the key is dropped instead of answering the next
file's question.

Usage: test_erase_keys_tmux.py PATH_TO_TARNSHELL

Each answer is typed once its question shows, as a user would.
"""

import os
import shutil
import sys
import tempfile

from e2e_support import Failure, rows_from, tmux_main
from test_terminal_tmux import Session


def answer(session, question, keys):
    """Waits until the last row on the screen is the question, then types."""
    def asked(lines):
        rows = [line.rstrip() for line in lines if line.rstrip()]
        return bool(rows) and rows[-1] == question
    session.wait_for(f"the question {question!r}", asked)
    session.text(keys)


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-erase-")
    # The session's own files lie in the drive's root: DEL works in WORK.
    work = os.path.join(drive, "WORK")
    os.mkdir(work)
    for name in ("A.TXT", "B.TXT", "C.TXT"):
        with open(os.path.join(work, name), "wb") as f:
            f.write(b"x")
    session = Session(binary, drive, "erase")
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")
        session.text("del work\\*.*\r")
        answer(session, "Do you wish to continue?", "y\r")
        answer(session, "Prompt before erasing each file?", "\r")
        answer(session, "Erase A.TXT?", "y\r")
        answer(session, "Erase B.TXT?", "n\r")
        answer(session, "Erase C.TXT?", "Y")
        lines = session.wait_for("the prompt after DEL", lambda lines: any(
            line.rstrip().endswith(" file(s) erased") for line in lines) and
            [line for line in lines if line.rstrip()][-1].rstrip() == "C:\\>")
        rows = rows_from(lines, "C:\\>del work\\*.*")
        wanted = [
            "C:\\>del work\\*.*",
            "WARNING! All files in directory will be erased!",
            "Do you wish to continue? y",
            "Prompt before erasing each file?",
            ". is a hidden or system file",
            ".. is a hidden or system file",
            "Erase A.TXT? y",
            "...erasing A.TXT",
            "Erase B.TXT? n",
            "Erase C.TXT? Y",
            "...erasing C.TXT",
            "2 file(s) erased",
            "",
            "C:\\>",
        ]
        if rows != wanted:
            raise Failure("the screen shows\n" + "\n".join(rows) + "\ninstead of\n" +
                          "\n".join(wanted))
        left = sorted(os.listdir(work))
        if left != ["B.TXT"]:
            raise Failure(f"the drive holds {left}, not only B.TXT")
    finally:
        session.kill()
        shutil.rmtree(drive, ignore_errors=True)


def main():
    return tmux_main(run, "erase keys")


if __name__ == "__main__":
    sys.exit(main())
