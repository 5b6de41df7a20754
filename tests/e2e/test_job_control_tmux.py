#!/usr/bin/env python3
"""The shell as a job of an interactive bash in a tmux pane, on a terminal
in line mode (TERM=dumb):

- started in the background (`tarnshell &`) it waits, stopped, until it is
  brought to the foreground, and never takes the terminal from bash;
- Ctrl+\\ typed just after Enter, while the shell starts the program, never
  ends the shell (a preloaded shim types it on the terminal as the shell
  forks), and a child stopped on its way to the exec is continued.

Usage: test_job_control_tmux.py PATH_TO_TARNSHELL
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, script, tmux_main  # noqa: E402
from test_terminal_tmux import quote  # noqa: E402

SECONDS = 30


class Bash:
    def __init__(self, name, root):
        self.socket = f"tarnshell-test-{os.getpid()}-{name}"
        self.name = name
        rc = os.path.join(root, "bashrc")
        with open(rc, "w") as handle:
            handle.write("PS1='$ '\n")
        self.tmux("new-session", "-d", "-x", "100", "-y", "30", "-s", name,
                  f"env -i PATH=/usr/bin:/bin HOME={quote(root)} bash --noprofile "
                  f"--rcfile {quote(rc)} -i")

    def tmux(self, *args):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                                capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            raise Failure(f"tmux {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def rows(self):
        return [line.rstrip() for line in
                self.tmux("capture-pane", "-p", "-t", self.name).split("\n")]

    def type(self, text):
        self.tmux("send-keys", "-t", self.name, "-l", text)
        self.tmux("send-keys", "-t", self.name, "Enter")

    def wait_for(self, what, predicate):
        deadline = time.monotonic() + SECONDS
        while not predicate(self.rows()):
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}; the screen shows:\n" +
                              "\n".join(self.rows()))
            time.sleep(0.05)

    def kill(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       timeout=10)


def has(text):
    return lambda rows: text in rows


def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as handle:
            return handle.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def background_start(binary, root):
    bash = Bash("background", root)
    try:
        bash.wait_for("bash's prompt", has("$"))
        pid_file = os.path.join(root, "pid")
        bash.type(f"TERM=dumb TARNSHELL_DRIVE_C={quote(root)} {quote(binary)} & "
                  f"echo $! > {quote(pid_file)}")
        deadline = time.monotonic() + SECONDS
        while not os.path.exists(pid_file) or not open(pid_file).read().strip():
            if time.monotonic() > deadline:
                raise Failure("the background shell's pid was never written")
            time.sleep(0.05)
        pid = int(open(pid_file).read())
        deadline = time.monotonic() + SECONDS
        while state(pid) != "T":
            if time.monotonic() > deadline:
                raise Failure(f"the background shell is not stopped (state {state(pid)}):\n" +
                              "\n".join(bash.rows()))
            time.sleep(0.05)
        if any(row.startswith("C:\\>") for row in bash.rows()):
            raise Failure("the background shell wrote its prompt on bash's terminal:\n" +
                          "\n".join(bash.rows()))
        bash.type("fg")
        bash.wait_for("the prompt once in the foreground", has("C:\\>"))
        bash.type("exit")
        bash.type('echo "status=$?"')
        bash.wait_for("the shell's end", has("status=0"))
    finally:
        bash.kill()


def quit_after_enter(binary, root, shim):
    drive = os.path.join(root, "c")
    os.makedirs(drive)
    got = os.path.join(root, "got")
    script(os.path.join(drive, "reader"),
           f"echo reading; read line; printf '%s' \"$line\" | od -An -tx1 > {quote(got)}")
    bash = Bash("quit", root)
    try:
        bash.wait_for("bash's prompt", has("$"))
        options = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        bash.type(f"LD_PRELOAD={quote(shim)} EXEC_SHIM_TYPE_QUIT=1 EXEC_SHIM_STOP=1 "
                  f"ASAN_OPTIONS={quote(options)} TERM=dumb TARNSHELL_DRIVE_C={quote(drive)} "
                  f"{quote(binary)}; echo \"status=$?\"")
        bash.wait_for("the shell's prompt", has("C:\\>"))
        bash.type("reader")
        # Typed before the program had the terminal, the key is the
        # program's first input, not a signal to anyone.
        # (the terminal's echo of the key may come first on its row).
        bash.wait_for("the program to read",
                      lambda rows: any(row.endswith("reading") for row in rows))
        bash.type("")
        deadline = time.monotonic() + SECONDS
        while not os.path.exists(got) or not open(got).read().strip():
            if time.monotonic() > deadline:
                raise Failure("the program never got its line:\n" + "\n".join(bash.rows()))
            time.sleep(0.05)
        if open(got).read().split() != ["1c"]:
            raise Failure(f"the program read {open(got).read()!r}, not Ctrl+\\ alone")
        bash.wait_for("the prompt after the program",
                      lambda rows: sum(1 for row in rows if row == "C:\\>") >= 1 and
                      rows.index("C:\\>reader") < max(
                          i for i, row in enumerate(rows) if row == "C:\\>"))
        bash.type("exit")
        bash.wait_for("the shell's end", lambda rows: any(row.startswith("status=")
                                                          for row in rows))
        if "status=0" not in bash.rows():
            raise Failure("the shell did not end by EXIT:\n" + "\n".join(bash.rows()))
    finally:
        bash.kill()


def run(binary):
    if shutil.which("bash") is None:
        print("SKIP: bash is not installed", file=sys.stderr)
        sys.exit(77)
    shim = os.environ.get("EXEC_SHIM")
    if not shim or not os.path.exists(shim):
        print("SKIP: no EXEC_SHIM to preload", file=sys.stderr)
        sys.exit(77)
    root = tempfile.mkdtemp(prefix="tarnshell-job-control-")
    try:
        background_start(binary, root)
        try:
            with open("/proc/sys/dev/tty/legacy_tiocsti") as handle:
                typing = handle.read().strip() == "1"
        except OSError:
            typing = True
        if typing:
            quit_after_enter(binary, root, shim)
        else:
            print("SKIP: this kernel lets no process type on a terminal", file=sys.stderr)
            sys.exit(77)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(tmux_main(run, "job control"))
