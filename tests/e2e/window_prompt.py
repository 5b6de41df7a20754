"""The command prompt's keys in the console window under Xvfb, through the
same line editor as in a terminal: Tab completes, Arrow Up and Down recall
the lines entered before (Shift+Up scrolls instead), Esc empties the line,
and one paste by Shift+Insert answers one of DEL's questions only."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xvfb_support  # noqa: E402
from xvfb_support import Failure, SelectionOwner  # noqa: E402


def expect_exit(shell, code, what):
    got = shell.wait_exit()
    if got != code:
        raise Failure(f"{what}: exit code {got}, not {code}; stderr "
                      f"{shell.process.stderr.read().decode()!r}")


def check_completion(session, drive):
    with open(os.path.join(drive, "long name file.txt"), "w") as handle:
        handle.write("x\n")
    with session.start(drive) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("type lo")
        shell.key("Tab")
        line = "C:\\>type long name file.txt "
        shell.wait_for_rows([line], caret=(len(line) + 1, 1))
        shell.key("Escape")
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("exit")
        shell.key("Return")
        expect_exit(shell, 0, "EXIT after a completion")


def check_recall(session, drive):
    history = os.path.join(drive, "history")
    with session.start(drive, {"TARNSHELL_HISTFILE": history}) as shell:
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("dir x.y")
        shell.key("Return")
        shell.wait_for_rows(["C:\\>dir x.y", "File not found", "", "C:\\>"], caret=(5, 4))
        shell.type("cd")
        shell.key("Return")
        shown = ["C:\\>dir x.y", "File not found", "", "C:\\>cd", "C:\\", "", "C:\\>"]
        shell.wait_for_rows(shown, caret=(5, 7))
        shell.key("Up", "Up")
        shell.wait_for_rows(shown[:-1] + ["C:\\>dir x.y"], caret=(12, 7))
        shell.key("Down")
        shell.wait_for_rows(shown[:-1] + ["C:\\>cd"], caret=(7, 7))
        shell.key("Escape")
        shell.wait_for_rows(shown, caret=(5, 7))
        shell.type("exit")
        shell.key("Return")
        expect_exit(shell, 0, "EXIT after recall")
    with open(history) as handle:
        kept = handle.read()
    if kept != "dir x.y\ncd\nexit\n":
        raise Failure(f"the history file holds {kept!r}")


def check_paste_answers_one_question(session, drive):
    work = os.path.join(drive, "WORK")
    os.mkdir(work)
    for name in ("A.TXT", "B.TXT"):
        with open(os.path.join(work, name), "w") as handle:
            handle.write("x")
    with session.start(drive) as shell, SelectionOwner(session, "CLIPBOARD", "yyyyy"):
        shell.wait_for_rows(["C:\\>"], caret=(5, 1))
        shell.type("del work\\*.txt")
        shell.key("Return")
        asked = ["C:\\>del work\\*.txt", "Prompt before erasing each file? "]
        shell.wait_for_rows(asked, caret=(34, 2))
        shell.key("Return")
        shell.wait_for_rows(asked + ["Erase A.TXT? "], caret=(14, 3))
        shell.key("shift+Insert")
        after = asked + ["Erase A.TXT? y", "...erasing A.TXT", "Erase B.TXT? "]
        shell.wait_for_rows(after, caret=(14, 5))
        if not shell.running_after(0.3):
            raise Failure("the paste ended the shell")
        shell.wait_for_rows(after, caret=(14, 5))
        shell.type("n")
        shell.wait_for_rows(after[:-1] + ["Erase B.TXT? n", "1 file(s) erased", "", "C:\\>"],
                            caret=(5, 8))
        if sorted(os.listdir(work)) != ["B.TXT"]:
            raise Failure(f"one paste answered more than one question: {os.listdir(work)}")
        shell.type("exit")
        shell.key("Return")
        expect_exit(shell, 0, "EXIT after DEL")


def run(session):
    with session.fixture() as drive:
        check_completion(session, drive)
    with session.fixture() as drive:
        check_recall(session, drive)
    with session.fixture() as drive:
        check_paste_answers_one_question(session, drive)


if __name__ == "__main__":
    sys.exit(xvfb_support.main(run))
