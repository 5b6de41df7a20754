#!/usr/bin/env python3
"""Started programs headless: their output in the transcript, in order and
whole, between the command line and the next prompt; the shell waits for
each program; bad programs neither hang the shell nor lose its transcript.

Usage: test_program_output.py PATH_TO_TARNSHELL
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import script  # noqa: E402

# name, program body (/bin/sh), typed line, lines the program leaves. The
# program is C:\BIN\<name>; the transcript must be exactly the typed line,
# those lines, and the next prompt (a program gets no blank line after it).
OUTPUT_CASES = [
    ("stdout", "echo one; echo two", "stdout", ["one", "two"]),
    ("stderr", "echo oops >&2", "stderr", ["oops"]),
    # Each echo is a write of its own: the one pipe keeps their order.
    ("mixed", "echo a; echo b >&2; echo c; echo d >&2", "mixed", ["a", "b", "c", "d"]),
    ("nolf", "printf 'x\\ny'", "nolf", ["x", "y"]),
    ("crlf", "printf 'a\\r\\nb\\r\\n\\r\\nc'", "crlf", ["a", "b", "", "c"]),
    ("empty", "true", "empty", []),
    ("many", "seq 1 10000", "many", [str(n) for n in range(1, 10001)]),
    # Invalid UTF-8 is Windows-1252 byte by byte; valid UTF-8 stays itself.
    ("bytes", "printf 'caf\\351 \\303\\251t\\303\\251\\n'", "bytes", ["caf\u00e9 \u00e9t\u00e9"]),
    ("exit3", "echo bye; exit 3", "exit3", ["bye"]),
    # Wrapped at 80 like any console text; a line of exactly 80 fills one row.
    ("wide", "printf '%0100d\\n%080d\\n' 0 0", "wide", ["0" * 80, "0" * 20, "0" * 80]),
    ("stdin", "cat; echo read-nothing", "stdin", ["read-nothing"]),
    ("closed", "exec >&- 2>&-; sleep 0.2; echo late > /dev/null", "closed", []),
]


def fixture():
    root = tempfile.mkdtemp(prefix="tarnshell-programs-")
    os.makedirs(os.path.join(root, "BIN"))
    env = {"PATH": os.path.join(root, "BIN") + ":/usr/bin:/bin", "TARNSHELL_DRIVE_C": root,
           "HOME": root, "TERM": "dumb", "LANG": "C.UTF-8"}
    return root, env


def run_shell(binary, env, root, typed, timeout=60):
    result = subprocess.run([binary], input=typed.encode(), env=env, cwd=root,
                            capture_output=True, timeout=timeout)
    lines = result.stdout.decode("utf-8", errors="backslashreplace").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines, result


def output_cases(binary):
    failures = 0
    for name, body, typed, leaves in OUTPUT_CASES:
        root, env = fixture()
        try:
            script(os.path.join(root, "BIN", name.upper()), body)
            lines, result = run_shell(binary, env, root, typed + "\r")
            expected = ["C:\\>" + typed, *leaves, "C:\\>"]
            if lines != expected:
                failures += 1
                first = next((i for i in range(min(len(lines), len(expected)))
                              if lines[i] != expected[i]), min(len(lines), len(expected)))
                print(f"{name}: transcript differs at line {first + 1}: "
                      f"expected {expected[first:first + 3]!r}, got {lines[first:first + 3]!r}",
                      file=sys.stderr)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return failures


def waits_for_the_program(binary):
    """The next command sees what the program did: it was waited for."""
    root, env = fixture()
    try:
        script(os.path.join(root, "BIN", "SLOW"), "sleep 0.5; echo done > marker.txt")
        lines, _ = run_shell(binary, env, root, "slow\rtype marker.txt\r")
        banner = ["-" * 50, " PRESS ANY KEY TO STOP/START SCROLL, ESC TO ABORT", "-" * 50]
        expected = ["C:\\>slow", "C:\\>type marker.txt", *banner, "done", "", "C:\\>"]
        if lines != expected:
            print(f"waiting: transcript {lines!r}, expected {expected!r}", file=sys.stderr)
            return 1
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


def background_output_not_read(binary):
    """A child left running stays behind the shell's back: what it writes
    after its program ended is not read into the transcript, also while the
    next program runs."""
    root, env = fixture()
    try:
        script(os.path.join(root, "BIN", "BG"), "(sleep 0.2; echo late) & echo first")
        script(os.path.join(root, "BIN", "SNOOZE"), "sleep 0.6")
        lines, _ = run_shell(binary, env, root, "bg\rsnooze\r")
        expected = ["C:\\>bg", "first", "C:\\>snooze", "C:\\>"]
        if lines != expected:
            print(f"background: transcript {lines!r}, expected {expected!r}", file=sys.stderr)
            return 1
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


def huge_line(binary):
    """A 100 MB line without a line end: wrapped into rows as it comes, the
    shell's memory bounded."""
    root, env = fixture()
    size = 100_000_000
    try:
        script(os.path.join(root, "BIN", "HUGE"), f"head -c {size} /dev/zero | tr '\\0' a")
        shell = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=env, cwd=root)
        shell.stdin.write(b"huge\r")
        shell.stdin.close()
        rows = 0
        last = b""
        bad = None
        pending = b""
        while True:
            chunk = shell.stdout.read(1 << 20)
            if not chunk:
                break
            pending += chunk
            parts = pending.split(b"\n")
            pending = parts.pop()
            for part in parts:
                rows += 1
                last = part
                if rows == 1 or part == b"C:\\>":
                    continue
                if part != b"a" * 80 and bad is None:
                    bad = (rows, part[:100])
        shell.wait(timeout=60)
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        if bad is not None:
            print(f"huge line: row {bad[0]} is {bad[1]!r}", file=sys.stderr)
            return 1
        # The command line, the rows, and the prompt the end of input writes.
        if rows != 2 + size // 80 or last != b"C:\\>" or pending:
            print(f"huge line: {rows} rows and {pending[:20]!r} at the end", file=sys.stderr)
            return 1
        if peak_kib > 64 * 1024:
            print(f"huge line: the shell grew to {peak_kib} KiB", file=sys.stderr)
            return 1
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


def children(pid):
    """The shell's children and their states, from /proc."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as handle:
                found += [int(word) for word in handle.read().split()]
        except OSError:
            pass
    states = {}
    for child in found:
        try:
            with open(f"/proc/{child}/stat") as handle:
                states[child] = handle.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            pass
    return states


def read_until(shell, text, seconds=20):
    """Reads the transcript until it ends in text (the prompt itself is
    written only once the cursor leaves its row)."""
    got = b""
    deadline = time.monotonic() + seconds
    os.set_blocking(shell.stdout.fileno(), False)
    while not got.endswith(text.encode()):
        if time.monotonic() > deadline:
            raise TimeoutError(got[-200:])
        chunk = shell.stdout.read(65536)
        if chunk:
            got += chunk
        else:
            time.sleep(0.02)
    return got.decode("utf-8", errors="replace")


def input_stays_the_shells(binary):
    """Lines given to the shell while a program runs are the shell's: one
    that reads stdin gets none of them, and after one that never reads it
    they run as the next commands."""
    root, env = fixture()
    shell = None
    try:
        script(os.path.join(root, "BIN", "READER"), "sleep 0.5; cat; echo reader done")
        script(os.path.join(root, "BIN", "IDLE"), "sleep 0.5; echo idle done")
        script(os.path.join(root, "BIN", "SAY"), 'echo "said $1"')
        shell = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=env, cwd=root)
        text = ""
        for program, meanwhile in (("reader", "say one"), ("idle", "say two")):
            shell.stdin.write(f"{program}\r".encode())
            shell.stdin.flush()
            text += read_until(shell, f"C:\\>{program}\n")
            shell.stdin.write(f"{meanwhile}\r".encode())
            shell.stdin.flush()
            text += read_until(shell, f"said {meanwhile.split()[1]}\n")
        shell.stdin.close()
        shell.wait(timeout=10)
        text += shell.stdout.read().decode("utf-8", errors="replace")
        expected = ["C:\\>reader", "reader done", "C:\\>say one", "said one", "C:\\>idle",
                    "idle done", "C:\\>say two", "said two", "C:\\>", ""]
        if text.split("\n") != expected:
            print(f"input: transcript {text!r}", file=sys.stderr)
            return 1
        return 0
    except TimeoutError as error:
        print(f"input: the transcript stopped at {error}", file=sys.stderr)
        return 1
    finally:
        if shell and shell.poll() is None:
            shell.kill()
            shell.wait()
        shutil.rmtree(root, ignore_errors=True)


def forks_and_ignored_hangup(binary):
    """A program forking 100 children leaves no zombie; a task that ignores
    SIGHUP and SIGTERM is still running at EXIT, and the shell ends at once
    all the same."""
    root, env = fixture()
    shell = None
    survivor = os.path.join(root, "survivor")
    try:
        script(os.path.join(root, "BIN", "FORKER"),
               "i=0; while [ $i -lt 100 ]; do (exit 0) & i=$((i+1)); done; "
               "(sleep 0.3) & echo forked")
        script(os.path.join(root, "BIN", "STUBBORN"),
               f"(trap '' HUP TERM; echo $$ > /dev/null; sleep 30) & echo $! > '{survivor}'")
        shell = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 env=env, cwd=root)
        shell.stdin.write(b"forker\r")
        shell.stdin.flush()
        text = read_until(shell, "C:\\>forker\nforked\n")
        time.sleep(0.6)
        zombies = [pid for pid, state in children(shell.pid).items() if state == "Z"]
        if zombies:
            print(f"forker: zombies {zombies} left after {text!r}", file=sys.stderr)
            return 1
        shell.stdin.write(b"stubborn\rexit\r")
        shell.stdin.flush()
        started = time.monotonic()
        shell.stdin.close()
        shell.wait(timeout=10)
        took = time.monotonic() - started
        rest = shell.stdout.read().decode("utf-8", errors="replace")
        if shell.returncode != 0 or took > 2.5 or not rest.endswith("C:\\>exit\n\n"):
            print(f"stubborn: exit code {shell.returncode} after {took:.1f} s, "
                  f"transcript ends {rest[-60:]!r}", file=sys.stderr)
            return 1
        return 0
    finally:
        if shell and shell.poll() is None:
            shell.kill()
            shell.wait()
        try:
            with open(survivor) as handle:
                os.kill(int(handle.read()), 9)
        except (OSError, ValueError):
            pass
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print("usage: test_program_output.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    failures = output_cases(binary)
    failures += waits_for_the_program(binary)
    failures += background_output_not_read(binary)
    failures += input_stays_the_shells(binary)
    failures += forks_and_ignored_hangup(binary)
    failures += huge_line(binary)
    if failures:
        return 1
    print("program output: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
