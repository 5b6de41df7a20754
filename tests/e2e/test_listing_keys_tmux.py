#!/usr/bin/env python3
"""Pauses and aborts of DIR and TYPE in the terminal front end, under tmux.

Usage: test_listing_keys_tmux.py PATH_TO_TARNSHELL

The keys are typed ahead in one write with the command line, so they wait in
the key queue before the listing starts and the listing meets them at its first
key test: the outcome does not depend on timing.
"""

import os
import shutil
import sys
import tempfile

from e2e_support import Failure, prompt_after, rows_from, tmux_main
from test_terminal_tmux import Session


def after_command(session, command, keys, what):
    """Types the command line and the keys at once; returns the rows from
    the echoed command up to the next prompt, which must be the last one."""
    session.text(command + "\r" + keys)
    lines = session.wait_for(what, lambda lines: prompt_after(lines, "C:\\>" + command))
    return rows_from(lines, "C:\\>" + command)


def expect(rows, wanted, what):
    if rows != wanted:
        raise Failure(f"{what}: the screen shows\n" + "\n".join(rows) +
                      "\ninstead of\n" + "\n".join(wanted))


HEADER = [
    "-" * 50,
    " PRESS ANY KEY TO STOP/START SCROLL, ESC TO ABORT",
    "-" * 50,
]


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-keys-")
    with open(os.path.join(drive, "THREE.TXT"), "wb") as f:
        f.write(b"one\r\ntwo\r\nthree\r\n")
    open(os.path.join(drive, "EMPTY.TXT"), "wb").close()
    for name in ("A.TXT", "B.TXT"):
        with open(os.path.join(drive, name), "wb") as f:
            f.write(b"x")
        os.utime(os.path.join(drive, name), (946728000, 946728000))
    session = Session(binary, drive, "keys", ["TZ=UTC"])
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")

        rows = after_command(session, "type three.txt", "xy",
                             "TYPE paused and resumed")
        expect(rows, ["C:\\>type three.txt", *HEADER, "one", "two", "three", "", "C:\\>"],
               "a key pauses TYPE and the next one resumes it, both taken")

        rows = after_command(session, "type three.txt", "x\x1b",
                             "TYPE paused and aborted")
        expect(rows, ["C:\\>type three.txt", *HEADER, "one", "", "C:\\>"],
               "ESC as the resuming key ends TYPE after the first line")

        rows = after_command(session, "type three.txt", "\x1b", "TYPE aborted")
        expect(rows, ["C:\\>type three.txt", *HEADER, "one", "", "C:\\>"],
               "ESC ends TYPE after the first line")

        # An empty file writes no chunk, so TYPE tests no key: the typed-ahead
        # line is the next command.
        session.text("type empty.txt\rcd\r")
        # Wait for the prompt after CD's answer: until then the screen may be
        # drawn between the echo and the answer.
        lines = session.wait_for("the typed-ahead CD",
                                 lambda lines: prompt_after(lines, "C:\\>cd"))
        rows = rows_from(lines, "C:\\>type empty.txt")[:7]
        expect(rows, ["C:\\>type empty.txt", *HEADER, "", "C:\\>cd", "C:\\"],
               "a key typed ahead of an empty file waits for the next line")

        rows = after_command(session, "dir", "\x1b", "DIR aborted")
        expect(rows, ["C:\\>dir", "A       .TXT        1  01-01-2000  12:00p", "", "C:\\>"],
               "ESC ends DIR after the first entry, without totals")

        rows = after_command(session, "dir *.txt /w", "x\x1b",
                             "wide DIR paused and aborted")
        expect(rows, ["C:\\>dir *.txt /w", "A       .TXT", "C:\\>"],
               "ESC leaves the wide row open, so the blank line only ends it")
    finally:
        session.kill()
        shutil.rmtree(drive, ignore_errors=True)


def main():
    return tmux_main(run, "listing keys")


if __name__ == "__main__":
    sys.exit(main())
