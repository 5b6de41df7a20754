#!/usr/bin/env python3
"""A task's group number never comes to name another process group while
the task is listed, and nothing is signalled by it once the task has
ended: a program leaves a background child, both end, and an unrelated
process becomes a group leader under the old number. TASKMAN must not list
the task, and SHUTDOWN must not signal the unrelated group.

The number comes back at once in a PID namespace of the test's own, where
ns_last_pid names the next pid (about 32,000 forks would do it elsewhere);
without root or unshare the test is skipped.

Usage: test_group_reuse.py PATH_TO_TARNSHELL
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import script  # noqa: E402

SECONDS = 30


class Failure(Exception):
    pass


def wait_for(what, condition):
    deadline = time.monotonic() + SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.01)


def read_pid(path):
    wait_for(path, lambda: os.path.exists(path))
    with open(path) as handle:
        return int(handle.read())


def take_number(number):
    """A process of the test's own (no descendant of the shell) that leads
    a group under `number`, once the kernel hands the number out again."""
    holder = None

    def taken():
        nonlocal holder
        with open("/proc/sys/kernel/ns_last_pid", "w") as handle:
            handle.write(str(number - 1))
        candidate = subprocess.Popen(["sleep", str(SECONDS * 4)], process_group=0)
        if candidate.pid == number:
            holder = candidate
            return True
        candidate.kill()
        candidate.wait()
        return False
    wait_for(f"the number {number} to be free again", taken)
    return holder


def inside(binary):
    root = tempfile.mkdtemp(prefix="tarnshell-group-reuse-")
    shell = None
    holder = None
    try:
        drive = os.path.join(root, "c")
        os.makedirs(drive)
        group = os.path.join(root, "group")
        child = os.path.join(root, "child")
        script(os.path.join(drive, "leaver"),
               f"sleep {SECONDS * 4} > /dev/null 2>&1 & echo $! > '{child}.tmp'; "
               f"mv '{child}.tmp' '{child}'; echo $$ > '{group}.tmp'; mv '{group}.tmp' '{group}'")
        env = {"PATH": "/usr/bin:/bin", "TARNSHELL_DRIVE_C": drive, "HOME": root}
        shell = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, cwd=root)
        shell.stdin.write(b"leaver\r")
        shell.stdin.flush()
        number = read_pid(group)
        os.kill(read_pid(child), signal.SIGKILL)
        # Both have ended: the number is free once the shell has let the
        # task go (or, wrongly, at once).
        holder = take_number(number)
        try:
            out, err = shell.communicate(b"taskman\r\rshutdown\r", timeout=SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("the shell did not end after SHUTDOWN")
        lines = out.decode("utf-8", errors="replace").split("\n")
        # An Enter would leave a task list; here it is an empty command line.
        expected = ["C:\\>leaver", "C:\\>taskman", "No programs are running.", "C:\\>",
                    "C:\\>shutdown"]
        if lines[:len(expected)] != expected:
            raise Failure(f"transcript {lines!r}\nexpected it to begin {expected!r}\n"
                          f"{err.decode(errors='replace')}")
        if holder.poll() is not None:
            raise Failure(f"SHUTDOWN signalled the unrelated group {number} "
                          f"(it ended with {holder.returncode})")
    finally:
        if holder is not None and holder.poll() is None:
            holder.kill()
            holder.wait()
        if shell and shell.poll() is None:
            shell.kill()
            shell.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        try:
            inside(sys.argv[2])
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
        print("group numbers: all checks passed")
        return 0
    binary = os.path.abspath(sys.argv[1])
    unshare = shutil.which("unshare")
    if os.geteuid() != 0 or unshare is None:
        print("SKIP: a PID namespace of its own needs root and unshare", file=sys.stderr)
        return 77
    probe = subprocess.run([unshare, "--pid", "--fork", "--mount-proc", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        print(f"SKIP: no PID namespace here: {probe.stderr.decode(errors='replace')}",
              file=sys.stderr)
        return 77
    return subprocess.run([unshare, "--pid", "--fork", "--mount-proc", sys.executable,
                           os.path.abspath(__file__), "--inside", binary]).returncode


if __name__ == "__main__":
    sys.exit(main())
