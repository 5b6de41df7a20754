"""A pipeline and a redirection typed in the console window under Xvfb: the
built-in's output reaches the program through the pipe, the program runs on
the window's pseudo-terminal and its lines stay above the next prompt; a
redirected built-in writes its file and shows nothing but the blank line."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xvfb_support  # noqa: E402
from xvfb_support import Failure  # noqa: E402


def run(session):
    with session.fixture() as drive:
        with open(os.path.join(drive, "NOTES.TXT"), "w") as handle:
            handle.write("beta two\r\nalpha one\r\n")
        with session.start(drive, {"LC_ALL": "C"}) as shell:
            shell.wait_for_rows(["C:\\>"], caret=(5, 1))
            shell.type("type notes.txt | sort")
            shell.key("Return")
            shell.wait_for_rows(["C:\\>type notes.txt | sort", "alpha one", "beta two", "C:\\>"],
                                caret=(5, 4))
            shell.type("type notes.txt > copy.txt")
            shell.key("Return")
            shell.wait_for_rows(["C:\\>type notes.txt | sort", "alpha one", "beta two",
                                 "C:\\>type notes.txt > copy.txt", "", "C:\\>"], caret=(5, 6))
        with open(os.path.join(drive, "copy.txt")) as handle:
            copied = handle.read()
        if copied != "beta two\nalpha one\n":
            raise Failure(f"the redirected TYPE wrote {copied!r}")


if __name__ == "__main__":
    sys.exit(xvfb_support.main(run))
