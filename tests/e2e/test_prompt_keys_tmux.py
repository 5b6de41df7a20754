#!/usr/bin/env python3
"""The command prompt's keys in the terminal front end, under tmux: Tab
completes a command word, a long name with blanks after CD and after a
program, a directory path in two steps, and lists the candidates on a second
Tab; Arrow Up and Down recall the lines entered before, across a restart
through the history file; Esc empties the line; PgUp and Shift+Up still
scroll the view at the prompt; a bracketed paste answers one of DEL's
questions, and a program gets its pastes unmarked.

Usage: test_prompt_keys_tmux.py PATH_TO_TARNSHELL

Each key is sent once what it acts on shows.
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, script, tmux_main  # noqa: E402
from test_terminal_tmux import Session  # noqa: E402


def last_row(lines):
    rows = [line.rstrip() for line in lines if line.rstrip()]
    return rows[-1] if rows else ""


def shows_last(session, what, row):
    return session.wait_for(what, lambda lines: last_row(lines) == row)


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-prompt-keys-")
    history = os.path.join(drive, "state", "history")
    os.makedirs(os.path.join(drive, "my documents", "sub dir"))
    os.makedirs(os.path.join(drive, "work", "sources"))
    with open(os.path.join(drive, "long name file.txt"), "w") as f:
        f.write("x\n")
    # Arguments one a line, so the test sees what the program got.
    script(os.path.join(drive, "zzshow"), 'for a; do echo "arg=$a"; done')
    script(os.path.join(drive, "zzother"), "true")
    # A program that reads one line from its terminal and shows it.
    script(os.path.join(drive, "zzread"), 'echo ready; read line; echo "got=$line"')
    environment = [f"TARNSHELL_HISTFILE={history}"]
    session = Session(binary, drive, "promptkeys", environment)
    try:
        shows_last(session, "the first prompt", "C:\\>")

        # A command word: one candidate completes it and its blank.
        session.text("zzs")
        session.keys("Tab")
        shows_last(session, "the program's word completed", "C:\\>zzshow")
        # After a program, a long name with blanks goes in double quotes.
        session.text("lo")
        session.keys("Tab")
        shows_last(session, "the quoted long name",
                   'C:\\>zzshow "long name file.txt"')
        session.keys("Enter")
        lines = shows_last(session, "the program's output", "C:\\>")
        if "arg=long name file.txt" not in [line.rstrip() for line in lines]:
            raise Failure("the program did not get the long name as one argument:\n" +
                          "\n".join(lines))

        # After CD the whole argument, blanks and all; a directory ends in "\".
        session.text("cd my d")
        session.keys("Tab")
        shows_last(session, "CD's argument completed", "C:\\>cd my documents\\")
        # The second step inside it.
        session.text("s")
        session.keys("Tab")
        shows_last(session, "the path completed in two steps",
                   "C:\\>cd my documents\\sub dir\\")
        session.keys("Enter")
        session.wait_for("the prompt in the new directory",
                         lambda lines: last_row(lines).startswith("C:\\MY") and
                         last_row(lines).endswith(">"))
        session.text("cd\\")
        session.keys("Enter")
        shows_last(session, "the prompt back at the root", "C:\\>")

        # Several candidates: the common part and the bell, then the list
        # on a second Tab, the prompt and the line again below it.
        session.text("dir w")
        session.keys("Tab")
        shows_last(session, "dir's path", "C:\\>dir work\\")
        session.text("zz")
        session.keys("Escape")
        shows_last(session, "the line emptied by Esc", "C:\\>")
        session.text("zz")
        session.keys("Tab")
        shows_last(session, "the common part", "C:\\>zz")
        session.keys("Tab")
        lines = session.wait_for("the list of candidates", lambda lines: [
            line.rstrip() for line in lines if line.rstrip()][-2:] == [
                "zzother  zzread   zzshow", "C:\\>zz"])
        session.keys("Escape")
        shows_last(session, "the line emptied", "C:\\>")

        # PgUp at the prompt scrolls the view, as before; the next key typed
        # brings it back to the cursor.
        for number in range(40):
            session.text(f"rem line {number:02d}")
            session.keys("Enter")
        shows_last(session, "the last of the lines", "C:\\>")
        session.keys("PPage")
        session.wait_for("the view scrolled back", lambda lines: last_row(lines) != "C:\\>")
        session.text("x")
        shows_last(session, "the view back at the prompt", "C:\\>x")
        session.keys("Escape")
        shows_last(session, "the line emptied", "C:\\>")
        # Shift+Up scrolls by a row where Up alone recalls.
        session.keys("S-Up")
        session.wait_for("the view scrolled by Shift+Up",
                         lambda lines: last_row(lines) == "Bad command or filename")
        session.keys("S-Down")
        shows_last(session, "the view back by Shift+Down", "C:\\>")

        # Up and Down recall; Up brings back the line, Down past the newest
        # the line that was being typed.
        session.keys("Up")
        shows_last(session, "the newest line", "C:\\>rem line 39")
        session.keys("Up")
        shows_last(session, "the line before", "C:\\>rem line 38")
        session.keys("Down")
        shows_last(session, "the newest line again", "C:\\>rem line 39")
        session.keys("Down")
        shows_last(session, "the line being typed", "C:\\>")

        session.text("exit")
        session.keys("Enter")
        status = session.wait_for_end("EXIT")
        if status != "0":
            raise Failure(f"EXIT ended the shell with {status}")
    finally:
        session.kill()

    with open(history) as f:
        kept = f.read().split("\n")
    if kept[:2] != ['zzshow "long name file.txt" ', "cd my documents\\sub dir\\"]:
        raise Failure(f"the history file begins {kept[:3]}")
    if os.stat(history).st_mode & 0o777 != 0o600:
        raise Failure("the history file is not private")

    # A new shell reads the file: Up gives the line entered last before.
    session = Session(binary, drive, "promptkeys2", environment)
    try:
        shows_last(session, "the first prompt again", "C:\\>")
        session.keys("Up")
        shows_last(session, "the last line of the run before", "C:\\>exit")
        session.keys("Up")
        shows_last(session, "the line before it", "C:\\>rem line 39")

        # A program gets its paste as it would without the shell: not marked
        # (the shell turns the marking off while a program runs).
        session.keys("Escape")
        shows_last(session, "the line emptied", "C:\\>")
        session.text("zzread")
        session.keys("Enter")
        shows_last(session, "the program waiting for its line", "ready")
        session.tmux("set-buffer", "hello\r")
        session.tmux("paste-buffer", "-p", "-t", session.name)
        lines = shows_last(session, "the prompt after the program", "C:\\>")
        if "got=hello" not in [line.rstrip() for line in lines]:
            raise Failure("the program did not get the plain paste:\n" + "\n".join(lines))

        # A paste answers one question: the first file gets its key, the
        # second waits for a key of its own.
        session.keys("Escape")
        shows_last(session, "the line emptied", "C:\\>")
        for name in ("A", "B", "C"):
            with open(os.path.join(drive, "work", f"{name}.TXT"), "w") as f:
                f.write("x")
        session.text("del work\\*.txt")
        session.keys("Enter")
        shows_last(session, "the question", "Prompt before erasing each file?")
        session.keys("Enter")
        shows_last(session, "the first file's question", "Erase A.TXT?")
        session.tmux("set-buffer", "yyyyy")
        session.tmux("paste-buffer", "-p", "-t", session.name)
        shows_last(session, "the second file's question", "Erase B.TXT?")
        session.text("n")
        shows_last(session, "the third file's question", "Erase C.TXT?")
        session.text("n")
        shows_last(session, "the prompt after DEL", "C:\\>")
        left = sorted(os.listdir(os.path.join(drive, "work")))
        if left != ["B.TXT", "C.TXT", "sources"]:
            raise Failure(f"the paste answered more than one question: {left} are left")
        # A paste at the prompt types its first line only.
        session.tmux("set-buffer", "rem pasted\rrem never\r")
        session.tmux("paste-buffer", "-p", "-t", session.name)
        shows_last(session, "the pasted first line", "C:\\>rem pasted")
    finally:
        session.kill()
        shutil.rmtree(drive, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(tmux_main(run, "test_prompt_keys_tmux"))
