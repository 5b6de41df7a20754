#!/usr/bin/env python3
"""Programs started from the terminal front end, as a user types them in a
tmux pane: their output stays in the console above the next prompt and
scrolls back with it; an alternate screen leaves no trace; a resize reaches
the running program; Ctrl+Z stops it with a line saying so, TASKMAN lists it
and EXIT resumes it; the stop line and TASKMAN name a program by the word
typed (EDIT and DOS too); every line of a long output is kept, wrapped at 80;
a child that outlives its program keeps the task until it ends.

Usage: test_programs_tmux.py PATH_TO_TARNSHELL
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, script, rows, tmux_main  # noqa: E402
from test_terminal_tmux import Session, descendants  # noqa: E402


def shows(*expected):
    """The screen holds these rows one after another."""
    expected = list(expected)

    def check(lines):
        shown = rows(lines)
        return any(shown[i:i + len(expected)] == expected for i in range(len(shown)))
    return check


def lacks(text):
    return lambda lines: all(text not in line for line in lines)


def last_prompt_after(*expected):
    """The rows, then the prompt on the row after them, at the end of what
    the screen shows."""
    expected = list(expected) + ["C:\\>"]

    def check(lines):
        shown = rows(lines)
        while shown and shown[-1] == "":
            shown.pop()
        return shown[-len(expected):] == expected
    return check


def start(binary, drive, name):
    session = Session(binary, drive, name)
    session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")
    return session


def typed(session, line):
    session.text(line)
    session.keys("Enter")


def output_stays(binary, drive):
    session = start(binary, drive, "stays")
    try:
        # Enough lines before it that the scroll keys move the view.
        typed(session, "numbers")
        session.wait_for("the numbered lines", last_prompt_after("line 100"))
        typed(session, "cat notes.txt")
        session.wait_for("cat's lines above the prompt",
                         last_prompt_after("C:\\>cat notes.txt", "alpha", "Beta", "gamma"))
        # PgUp scrolls the view back past them; End brings it to the prompt.
        session.keys("PPage")
        session.wait_for("the view scrolled up", lacks("gamma"))
        session.keys("End")
        session.wait_for("cat's lines after the view came back",
                         last_prompt_after("C:\\>cat notes.txt", "alpha", "Beta", "gamma"))

        # A full-screen program's alternate screen leaves nothing behind.
        typed(session, "fullscr")
        session.wait_for("the line after the alternate screen",
                         last_prompt_after("C:\\>fullscr", "normal again"))
        if not lacks("ON THE ALTERNATE")(session.screen()):
            raise Failure("the alternate screen's text stayed in the console")

        # Ctrl+C ends a program in the middle of a line: the terminal's echo
        # of it stays on that row and the prompt starts on the next one.
        typed(session, "part")
        session.wait_for("the program's part line", lambda lines: "part" in rows(lines))
        session.keys("C-c")
        session.wait_for("the prompt after Ctrl+C ended the program",
                         last_prompt_after("C:\\>part", "part^C"))
    finally:
        session.kill()


def resize_reaches_the_program(binary, drive):
    session = start(binary, drive, "resize")
    try:
        go = os.path.join(drive, "go")
        typed(session, "size")
        session.wait_for("the program's first size", shows("30 100"))
        session.tmux("resize-window", "-t", session.name, "-x", "90", "-y", "25")
        time.sleep(0.3)
        open(go, "w").close()
        session.wait_for("the size after the resize", shows("25 90"))
    finally:
        session.kill()


def count(text):
    return lambda lines: sum(1 for line in rows(lines) if line == text)


def stop_list_and_resume_at_exit(binary, drive):
    session = start(binary, drive, "stop")
    try:
        typed(session, "nap")
        time.sleep(0.5)
        session.keys("C-z")
        session.wait_for("the first stop line",
                         last_prompt_after("Stopped: nap (TASKMAN resumes it)"))
        typed(session, "sleep 30")
        time.sleep(0.5)
        session.keys("C-z")
        session.wait_for("the stop line and the prompt",
                         last_prompt_after("Stopped: sleep (TASKMAN resumes it)"))
        typed(session, "apps")
        session.wait_for("TASKMAN listing the stopped tasks",
                         shows("  1  stopped  nap", "  2  stopped  sleep 30"))
        session.keys("Enter")
        typed(session, "exit")
        session.wait_for("the first resume before the end",
                         shows("Resuming nap before Tarnshell ends"))
        if session.status() is not None:
            raise Failure("the shell ended without resuming the stopped programs")
        # Stopped once more, it is resumed again after the other one.
        session.keys("C-z")
        session.wait_for("the second task resumed in turn",
                         shows("Resuming sleep before Tarnshell ends"))
        session.keys("C-c")
        session.wait_for("the task stopped again resumed again",
                         lambda lines: count("Resuming nap before Tarnshell ends")(lines) == 2)
        time.sleep(0.3)
        if session.status() is not None:
            raise Failure("the shell ended with a task stopped")
        # The program has the terminal again: Ctrl+C ends it, then the shell.
        session.keys("C-c")
        status = session.wait_for_end("the resumed program's end")
        if status != "0":
            raise Failure(f"EXIT ended the shell with {status}, not 0")
    finally:
        session.kill()


def tasks_go_by_the_typed_word(binary, drive):
    """EDIT's editor, DOS's shell, a ".COM" program found along PATH (started
    by its full path) and a name typed in mixed case: the stop line and
    TASKMAN name each by what the user typed."""
    pad = os.path.join(drive, "BIN", "PAD")
    session = Session(binary, drive, "names", [f"VISUAL={pad}", f"SHELL={pad}"])
    try:
        session.wait_for("the first prompt", lambda lines: lines[0].rstrip() == "C:\\>")
        for line, word in (("edit notes.txt", "edit"), ("dos", "dos"), ("later x", "later"),
                           ("Sleep 30", "Sleep")):
            typed(session, line)
            time.sleep(0.5)
            session.keys("C-z")
            session.wait_for(f"the stop line of {line}",
                             last_prompt_after(f"Stopped: {word} (TASKMAN resumes it)"))
        typed(session, "apps")
        session.wait_for("TASKMAN listing the tasks as typed",
                         shows("  1  stopped  edit notes.txt", "  2  stopped  dos",
                               "  3  stopped  later x", "  4  stopped  Sleep 30"))
        for number in range(1, 5):
            typed(session, f"e {number}")
            session.wait_for(f"task {number} ended", shows(f"Task {number} has ended."))
        session.wait_for("the prompt after the last task", last_prompt_after(
            "Task 4 has ended.", "No programs are running."))
    finally:
        session.kill()


def long_and_wide_output(binary, drive):
    session = start(binary, drive, "long")
    try:
        session.tmux("resize-window", "-t", session.name, "-x", "100", "-y", "40")
        time.sleep(0.3)
        typed(session, "numbers")
        session.wait_for("the last numbered line", last_prompt_after("line 100"))
        # All 100 are in the console's buffer: Home shows its top.
        session.keys("Home")
        session.wait_for("the first numbered lines at the top of the buffer",
                         lambda lines: rows(lines)[:3] == ["C:\\>numbers", "line 1", "line 2"])
        session.keys("End")
        session.keys("PPage")
        session.wait_for("the middle of the output", shows("line 60", "line 61"))
        session.keys("End")

        session.tmux("resize-window", "-t", session.name, "-x", "120", "-y", "40")
        time.sleep(0.3)
        typed(session, "wide")
        session.wait_for("each 120-character line wrapped at 80",
                         last_prompt_after("A" * 80, "A" * 40, "B" * 80, "B" * 40))
    finally:
        session.kill()


def no_zombies(session):
    zombies = []
    for pid in descendants(session.pane_pids()):
        try:
            with open(f"/proc/{pid}/stat") as handle:
                if handle.read().rsplit(")", 1)[1].split()[0] == "Z":
                    zombies.append(pid)
        except OSError:
            pass
    if zombies:
        raise Failure(f"zombies left: {zombies}")


def child_outlives_its_program(binary, drive):
    session = start(binary, drive, "child")
    try:
        done = os.path.join(drive, "child-done")
        typed(session, "parent")
        session.wait_for("the program's line", last_prompt_after("parent done"))
        typed(session, "apps")
        session.wait_for("the task kept while the child lives", shows("  1  running  parent"))
        session.keys("Enter")
        deadline = time.monotonic() + 10
        while not os.path.exists(done):
            if time.monotonic() > deadline:
                raise Failure("the child never ended: hung up or blocked on its terminal")
            time.sleep(0.05)
        time.sleep(0.3)
        if not lacks("99999")(session.screen()):
            raise Failure("the child's output after its program ended was shown")
        typed(session, "apps")
        session.wait_for("the task gone with its child", shows("No programs are running."))
        no_zombies(session)
    finally:
        session.kill()


def exit_beside_running_children(binary, drive):
    """A program forking 100 children leaves no zombie; one leaving a child
    that ignores SIGHUP and SIGTERM does not hold the shell's EXIT."""
    survivor = os.path.join(drive, "survivor")
    session = start(binary, drive, "stubborn")
    try:
        typed(session, "forker")
        session.wait_for("the forking program's line", last_prompt_after("forked"))
        time.sleep(0.6)
        no_zombies(session)
        typed(session, "stubborn")
        session.wait_for("the stubborn program's line", last_prompt_after("left running"))
        typed(session, "exit")
        started = time.monotonic()
        status = session.wait_for_end("EXIT beside a child still running")
        took = time.monotonic() - started
        if status != "0" or took > 2.5:
            raise Failure(f"EXIT ended the shell with {status} after {took:.1f} s")
    finally:
        session.kill()
        try:
            with open(survivor) as handle:
                os.kill(int(handle.read()), 9)
        except (OSError, ValueError):
            pass


def run(binary):
    drive = tempfile.mkdtemp(prefix="tarnshell-programs-tmux-")
    try:
        bin_dir = os.path.join(drive, "BIN")
        os.makedirs(bin_dir)
        with open(os.path.join(drive, "notes.txt"), "w") as handle:
            handle.write("alpha\nBeta\ngamma\n")
        script(os.path.join(bin_dir, "FULLSCR"),
               "printf '\\033[?1049h\\033[HON THE ALTERNATE SCREEN'; sleep 0.3; "
               "printf '\\033[?1049l'; echo normal again")
        script(os.path.join(bin_dir, "SIZE"),
               f"stty size; i=0; while [ ! -e '{drive}/go' ] && [ $i -lt 200 ]; do "
               "sleep 0.05; i=$((i+1)); done; stty size")
        script(os.path.join(bin_dir, "NUMBERS"),
               "i=1; while [ $i -le 100 ]; do echo \"line $i\"; i=$((i+1)); done")
        script(os.path.join(bin_dir, "WIDE"),
               "printf '%0120d\\n' 0 | tr 0 A; printf '%0120d\\n' 0 | tr 0 B")
        script(os.path.join(bin_dir, "PART"), "printf part; sleep 30")
        script(os.path.join(bin_dir, "NAP"), "sleep 30")
        script(os.path.join(bin_dir, "PAD"), "sleep 30")
        script(os.path.join(bin_dir, "LATER.COM"), "sleep 30")
        script(os.path.join(bin_dir, "FORKER"),
               "i=0; while [ $i -lt 100 ]; do (exit 0) & i=$((i+1)); done; "
               "(sleep 0.3) & echo forked")
        script(os.path.join(bin_dir, "STUBBORN"),
               "(trap '' HUP TERM; exec sleep 30) & "
               f"echo $! > '{drive}/survivor'; echo left running")
        script(os.path.join(bin_dir, "PARENT"),
               # The child writes on to the program's terminal: neither hung
               # up nor blocked, its lines are not shown.
               f"(sleep 1.5; seq 1 100000 && : > '{drive}/child-done') & echo parent done")
        # The tmux server, started by the session, hands its environment on.
        os.environ["PATH"] = bin_dir + ":/usr/bin:/bin"
        output_stays(binary, drive)
        resize_reaches_the_program(binary, drive)
        stop_list_and_resume_at_exit(binary, drive)
        tasks_go_by_the_typed_word(binary, drive)
        long_and_wide_output(binary, drive)
        child_outlives_its_program(binary, drive)
        exit_beside_running_children(binary, drive)
    finally:
        shutil.rmtree(drive, ignore_errors=True)


def main():
    return tmux_main(run, "programs under a terminal")


if __name__ == "__main__":
    sys.exit(main())
