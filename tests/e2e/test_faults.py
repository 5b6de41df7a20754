#!/usr/bin/env python3
"""Faults end to end, headless: what the disk, the files, the output and the
process limits do to a running shell. Each case says what a user must still
get: no crash, no hang, the right exit code, no half-written file.

    full disk and read-only file system for MD, RD and COPY (a small tmpfs in a
        private mount namespace; skipped with a message where none mounts)
    a file truncated or deleted while DIR, TYPE or COPY work on it
    the current directory removed
    stdout full, closed or a broken pipe
    SIGHUP and SIGTERM in the middle of a listing and of a COPY
    few file descriptors, and too little address space
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import SKIPPED

BINARY = None
FATAL = b"tarnshell: run-time error: "


class Shell:
    """The shell running headless on drives under a fixture root."""

    def __init__(self, root, drives, cwd, limits=(), pass_fds=()):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARNSHELL_DRIVE_")}
        env["TERM"] = "dumb"
        for letter, directory in drives.items():
            env[f"TARNSHELL_DRIVE_{letter}"] = os.path.join(root, directory)

        def apply_limits():
            for which, value in limits:
                resource.setrlimit(which, (value, value))

        self.process = subprocess.Popen(
            [BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            cwd=os.path.join(root, cwd), env=env, preexec_fn=apply_limits, pass_fds=pass_fds)

    def type(self, keys):
        self.process.stdin.write(keys)
        self.process.stdin.flush()

    def finish(self, keys=b"", timeout=60):
        """Types the last keys, ends the input, and gives (code, stdout, stderr)."""
        try:
            out, err = self.process.communicate(keys, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            return None, out, err + b"\n(the shell did not end)"
        return self.process.returncode, out, err


def run(root, drives, cwd, keys, **options):
    return Shell(root, drives, cwd, **options).finish(keys)


def make_files(directory, count):
    os.makedirs(directory, exist_ok=True)
    for number in range(count):
        with open(os.path.join(directory, f"file{number:05d}.txt"), "wb") as handle:
            handle.write(b"x" * (number % 7))


def wait_until(condition, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.005)
    return False


def blocked_on_output(shell, seconds=0.5):
    """Gives a shell whose stdout nobody reads time to fill the pipe."""
    time.sleep(seconds)
    return shell.process.poll() is None


def expect(problems, condition, message):
    if not condition:
        problems.append(message)


# --- the current directory removed ------------------------------------------

def case_current_directory_removed(root):
    os.makedirs(os.path.join(root, "c/SUB"))
    shell = Shell(root, {"C": "c"}, "c")
    shell.type(b"cd sub\r")
    wait_until(lambda: False, 0.3)
    os.rmdir(os.path.join(root, "c/SUB"))
    code, out, err = shell.finish(b"dir\rcd\rmd x\rcd ..\rcd sub\r")
    wanted = ("C:\\>cd sub\n\nC:\\SUB>dir\nFile not found\n\nC:\\SUB>cd\nC:\\SUB\n\n"
              "C:\\SUB>md x\nCreating X\nUnable to create directory\n\n"
              "C:\\SUB>cd ..\n\nC:\\>cd sub\nDirectory not found\n\nC:\\>\n")
    problems = []
    expect(problems, out.decode(errors="replace") == wanted, f"transcript {out!r}")
    expect(problems, code == 255 and not err, f"exit {code}, stderr {err!r}")
    expect(problems, not os.path.exists(os.path.join(root, "c/SUB")), "SUB came back")
    return problems


# --- stdout that cannot be written ------------------------------------------

def case_stdout_cannot_be_written(root):
    os.makedirs(os.path.join(root, "c"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("TARNSHELL_DRIVE_")}
    env["TARNSHELL_DRIVE_C"] = os.path.join(root, "c")
    problems = []
    for name, stdout, wanted in (("full", "/dev/full", b"No space left on device"),
                                 ("closed", None, b"Bad file descriptor"),
                                 ("a broken pipe", "pipe", b"Broken pipe")):
        if stdout == "/dev/full":
            target = open(stdout, "wb")
        elif stdout == "pipe":
            reader, writer = os.pipe()
            os.close(reader)
            target = os.fdopen(writer, "wb")
        else:
            target = None
        try:
            result = subprocess.run(
                [BINARY], input=b"dir\rdir\r", env=env, cwd=os.path.join(root, "c"),
                stdout=target if target else subprocess.DEVNULL, stderr=subprocess.PIPE,
                timeout=30, preexec_fn=(None if target else lambda: os.close(1)))
        finally:
            if target:
                target.close()
        lines = result.stderr.splitlines()
        expect(problems, result.returncode == 1 and len(lines) == 1
               and lines[0].startswith(FATAL) and wanted in lines[0],
               f"stdout {name}: exit {result.returncode}, stderr {result.stderr!r}")
    return problems


# --- SIGHUP and SIGTERM mid-way ---------------------------------------------

def case_signal_during_listing(root):
    make_files(os.path.join(root, "c/MANY"), 20000)
    with open(os.path.join(root, "c/LONG.TXT"), "wb") as handle:
        handle.write(b"a line of the long text file\r\n" * 200000)
    problems = []
    for keys, what in ((b"dir many\\\r", "DIR"), (b"type long.txt\r", "TYPE")):
        for number in (signal.SIGHUP, signal.SIGTERM):
            shell = Shell(root, {"C": "c"}, "c")
            shell.type(keys)
            if not blocked_on_output(shell):
                problems.append(f"{what}: the shell ended before the signal")
                shell.finish()
                continue
            shell.process.send_signal(number)
            code, out, err = shell.finish()
            name = signal.Signals(number).name
            expect(problems, code == 255, f"{what} with {name}: exit {code}, stderr {err!r}")
            expect(problems, b"bytes free" not in out, f"{what} with {name}: listing finished")
    return problems


def case_signal_during_copy(root):
    os.makedirs(os.path.join(root, "c"))
    os.makedirs(os.path.join(root, "d/OLD"))
    with open(os.path.join(root, "c/HUGE.DAT"), "wb") as handle:
        handle.truncate(8 << 30)  # sparse: quick to read, long to copy
    with open(os.path.join(root, "d/OLD/HUGE.DAT"), "wb") as handle:
        handle.write(b"the old contents")
    problems = []
    for number in (signal.SIGHUP, signal.SIGTERM):
        name = signal.Signals(number).name
        for target, before in (("d", None), ("d/OLD", ["HUGE.DAT"])):
            directory = os.path.join(root, target)
            shell = Shell(root, {"C": "c", "D": "d"}, "c")
            dos_target = "d:\\" + target[2:]
            shell.type(f"copy huge.dat {dos_target}\r".encode())
            started = wait_until(lambda: any(
                os.path.getsize(os.path.join(directory, entry)) > 0
                for entry in os.listdir(directory) if entry != "OLD"
                and os.path.isfile(os.path.join(directory, entry))
                and (before is None or entry != "HUGE.DAT")) or shell.process.poll() is not None)
            if not started or shell.process.poll() is not None:
                problems.append(f"COPY to {target}: no copy was seen under way")
            shell.process.send_signal(number)
            code, out, err = shell.finish()
            left = sorted(entry for entry in os.listdir(directory) if entry != "OLD")
            expect(problems, code == 255, f"COPY to {target} with {name}: exit {code} {err!r}")
            expect(problems, left == (before or []),
                   f"COPY to {target} with {name}: left {left}")
            expect(problems, b"file copied" not in out, f"COPY with {name}: reported done")
            # What a failed case left must not make the next one start early.
            for entry in left:
                if entry not in (before or []):
                    os.unlink(os.path.join(directory, entry))
        with open(os.path.join(root, "d/OLD/HUGE.DAT"), "rb") as handle:
            expect(problems, handle.read() == b"the old contents",
                   f"with {name}: the existing target changed")
    return problems


# --- files that change under a command --------------------------------------

def case_file_truncated_under_type(root):
    os.makedirs(os.path.join(root, "c"))
    path = os.path.join(root, "c/LONG.TXT")
    problems = []
    for change in ("truncate", "delete"):
        with open(path, "wb") as handle:
            handle.write(b"a line of the long text file\r\n" * 200000)
        shell = Shell(root, {"C": "c"}, "c")
        shell.type(b"type long.txt\r")
        if not blocked_on_output(shell):
            problems.append(f"TYPE ({change}): ended before the change")
        if change == "truncate":
            os.truncate(path, 100)
        else:
            os.unlink(path)
        code, out, err = shell.finish(b"dir\r")
        expect(problems, code == 255 and not err,
               f"TYPE, file {change}d: exit {code}, stderr {err[:200]!r}")
        # TYPE ends where the file now ends; the next command runs as usual.
        expect(problems, b"\n\nC:\\>dir\n" in out and out.endswith(b"\n\nC:\\>\n"),
               f"TYPE, file {change}d: {out[-200:]!r}")
    return problems


def case_files_deleted_under_dir(root):
    directory = os.path.join(root, "c/MANY")
    make_files(directory, 20000)
    shell = Shell(root, {"C": "c"}, "c")
    shell.type(b"dir many\\\r")
    problems = []
    if not blocked_on_output(shell):
        problems.append("DIR ended before the change")
    shutil.rmtree(directory)
    code, out, err = shell.finish(b"dir many\\\r")
    lines = out.decode(errors="replace").split("\n")
    expect(problems, code == 255 and not err, f"exit {code}, stderr {err[:200]!r}")
    expect(problems, any(line.endswith("bytes free") for line in lines),
           "the first listing did not end with its free space")
    expect(problems, lines[-5:] == ["C:\\>dir many\\", "File not found", "", "C:\\>", ""],
           f"the second listing: {lines[-5:]}")
    return problems


def case_source_changed_under_copy(root):
    os.makedirs(os.path.join(root, "c"))
    os.makedirs(os.path.join(root, "d"))
    source = os.path.join(root, "c/BIG.DAT")
    problems = []
    for change in ("truncate", "delete"):
        with open(source, "wb") as handle:
            handle.truncate(4 << 30)
        target = os.path.join(root, "d/BIG.DAT")
        if os.path.exists(target):
            os.unlink(target)
        shell = Shell(root, {"C": "c", "D": "d"}, "c")
        shell.type(b"copy big.dat d:\\\r")
        wait_until(lambda: any(os.path.getsize(os.path.join(root, "d", entry)) > 0
                               for entry in os.listdir(os.path.join(root, "d"))))
        if change == "truncate":
            os.truncate(source, 1000)
        else:
            os.unlink(source)
        code, out, err = shell.finish(b"dir d:\\\r", timeout=120)
        text = out.decode(errors="replace")
        expect(problems, code == 255 and not err, f"COPY, source {change}d: exit {code} {err!r}")
        expect(problems, "1 file copied" in text or "Error reading" in text,
               f"COPY, source {change}d: {text[-300:]!r}")
        left = os.listdir(os.path.join(root, "d"))
        expect(problems, left in ([], ["BIG.DAT"]), f"COPY, source {change}d: left {left}")
    return problems


# --- process limits ---------------------------------------------------------

def case_few_descriptors(root):
    os.makedirs(os.path.join(root, "c/WORK/SUB"))
    os.makedirs(os.path.join(root, "d"))
    with open(os.path.join(root, "c/WORK/A.TXT"), "wb") as handle:
        handle.write(b"alpha\r\n")
    keys = (b"dir\rtype a.txt\rcopy a.txt d:\\\rmd new\rren a.txt b.txt\rcd sub\rcd ..\r"
            b"rd new\rdel d:\\a.txt\r")
    problems = []
    code, out, err = run(root, {"C": "c", "D": "d"}, "c/WORK", keys,
                         limits=[(resource.RLIMIT_NOFILE, 16)])
    expect(problems, code == 255 and not err, f"ulimit -n 16: exit {code}, stderr {err!r}")
    for line in ("Copying C:\\WORK\\A.TXT", "A.TXT renamed to B.TXT", "...erasing A.TXT",
                 "\nalpha\n"):
        expect(problems, line.encode() in out, f"ulimit -n 16: no {line!r} in {out!r}")
    # Most descriptors already taken: every command still answers, none
    # claims a change it could not make, and the shell goes on. A sanitizer
    # checks memory through a pipe of its own, which it cannot open then, and
    # reports what it could not check as an error.
    if sanitized():
        print("few descriptors: the cases with most of them taken are skipped in a sanitizer build")
        return problems
    for taken in (10, 11, 12, 13):
        held = [os.open("/dev/null", os.O_RDONLY) for _ in range(taken)]
        try:
            code, out, err = run(root, {"C": "c", "D": "d"}, "c/WORK", keys + b"cd\r",
                                 limits=[(resource.RLIMIT_NOFILE, 16)], pass_fds=held)
        finally:
            for fd in held:
                os.close(fd)
        text = out.decode(errors="replace")
        expect(problems, code == 255 and not err,
               f"{taken} descriptors taken: exit {code}, stderr {err!r}")
        expect(problems, text.count(">") >= 11, f"{taken} descriptors taken: {text!r}")
        copied = os.path.exists(os.path.join(root, "d/a.txt")) or \
            os.path.exists(os.path.join(root, "d/A.TXT"))
        expect(problems, ("1 file copied" in text) == copied or "...erasing" in text,
               f"{taken} descriptors taken: COPY's report and the disk differ: {text!r}")
        for name in os.listdir(os.path.join(root, "c/WORK")):
            if name.lower() == "b.txt":
                os.rename(os.path.join(root, "c/WORK", name), os.path.join(root, "c/WORK/A.TXT"))
        for stray in ("c/WORK/new",):
            if os.path.isdir(os.path.join(root, stray)):
                os.rmdir(os.path.join(root, stray))
    return problems


def sanitized():
    """Whether the binary was built with a sanitizer, whose runtime may be
    linked in or a shared library beside it."""
    with open(BINARY, "rb") as handle:
        image = handle.read()
    return any(mark in image
               for mark in (b"AddressSanitizer", b"__asan_", b"__ubsan_", b"__tsan_"))


def case_little_memory(root):
    if sanitized():
        return "skipped: a sanitizer build reserves more address space than any limit allows"
    make_files(os.path.join(root, "c"), 100000)
    problems = []
    code, out, err = run(root, {"C": "c"}, "c", b"dir\r",
                         limits=[(resource.RLIMIT_AS, 15000 * 1024)])
    expect(problems, code == 1 and err == FATAL + b"out of memory\n",
           f"ulimit -v 15000: exit {code}, stderr {err!r}")
    return problems


# --- full and read-only file systems for MD and RD --------------------------

MOUNTED = """set -e
mount -t tmpfs -o "$OPTIONS" tmpfs "$DRIVE"
mkdir "$DRIVE/old"
[ -z "$FILL" ] || while mkdir "$DRIVE/fill$i" 2>/dev/null; do i=$((i+1)); done
[ -z "$READONLY" ] || mount -o remount,ro "$DRIVE"
cd "$DRIVE"
set +e
"$BINARY"
code=$?
ls "$DRIVE" | grep -v '^fill' > "$AFTER"
exit $code
"""


def case_full_and_read_only_disk(root):
    unshare = shutil.which("unshare")
    if unshare is None or subprocess.run(
            [unshare, "-m", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs -o size=64k tmpfs /mnt && umount /mnt"],
            capture_output=True).returncode != 0:
        return "skipped: no private mount namespace with tmpfs here (unshare -m needs root)"
    problems = []
    source = os.path.join(root, "source")
    os.makedirs(source)
    with open(os.path.join(source, "SMALL.TXT"), "wb") as handle:
        handle.write(b"small\r\n")
    with open(os.path.join(source, "BIG.DAT"), "wb") as handle:
        handle.write(os.urandom(2 << 20))
    directories = b"md new\rrd old\rmd old\\deeper\r"
    copies = b"copy d:\\small.txt\rcopy d:\\big.dat\r"
    for name, options, fill, readonly, keys, wanted, after in (
            ("no inode left", "size=1m,nr_inodes=16", "1", "", directories + copies,
             # Removing OLD frees the one inode that SMALL.TXT then takes.
             ["Creating NEW", "Unable to create directory", "Removing OLD", "Creating OLD\\DEEPER",
              "Unable to create directory", "Copying D:\\SMALL.TXT", "1 file copied",
              " Unable to create C:\\BIG.DAT. Is disk write-protected?"], "SMALL.TXT\n"),
            # 1 MiB holds the small file, not the 2 MiB one: the copy that
            # does not fit is taken back whole.
            ("no space left", "size=1m", "", "", copies,
             ["Copying D:\\SMALL.TXT", "1 file copied", "Copying D:\\BIG.DAT",
              "Insufficient disk space"], "SMALL.TXT\nold\n"),
            ("read-only", "size=1m", "", "1", directories + copies,
             ["Creating NEW", "Unable to create directory", "Removing OLD",
              "Unable to remove directory", "Specified path invalid or directory not empty",
              "Creating OLD\\DEEPER", "Unable to create directory",
              " Unable to create C:\\SMALL.TXT. Is disk write-protected?",
              " Unable to create C:\\BIG.DAT. Is disk write-protected?"], "old\n")):
        drive = os.path.join(root, name.replace(" ", "_"))
        os.makedirs(drive)
        env = {"PATH": "/usr/bin:/bin", "TERM": "dumb", "TARNSHELL_DRIVE_C": drive,
               "TARNSHELL_DRIVE_D": source, "DRIVE": drive, "BINARY": BINARY, "OPTIONS": options, "FILL": fill,
               "READONLY": readonly, "AFTER": drive + ".after"}
        result = subprocess.run([unshare, "-m", "--propagation", "private", "sh", "-c", MOUNTED],
                                input=keys, env=env, capture_output=True, timeout=60)
        lines = [line for line in result.stdout.decode(errors="replace").split("\n")
                 if line and not line.startswith("C:\\>")]
        expect(problems, result.returncode == 255 and lines == wanted,
               f"{name}: exit {result.returncode}, lines {lines}, stderr {result.stderr!r}")
        with open(drive + ".after", encoding="utf-8") as handle:
            left = handle.read()
        expect(problems, left == after, f"{name}: the drive holds {left!r}")
    return problems


CASES = [case_current_directory_removed, case_stdout_cannot_be_written,
         case_signal_during_listing, case_signal_during_copy, case_file_truncated_under_type,
         case_files_deleted_under_dir, case_source_changed_under_copy, case_few_descriptors,
         case_little_memory, case_full_and_read_only_disk]
# The cases that cannot run everywhere run only when named, each as a test of
# its own (tests/CMakeLists.txt), so that ctest shows them skipped where they
# cannot run instead of folding them into a pass.
NAMED_ONLY = [case_little_memory, case_full_and_read_only_disk]


def main():
    global BINARY
    if len(sys.argv) < 2:
        print("usage: test_faults.py PATH_TO_TARNSHELL [CASE]", file=sys.stderr)
        return 2
    BINARY = os.path.abspath(sys.argv[1])
    if len(sys.argv) < 3:
        chosen = [case for case in CASES if case not in NAMED_ONLY]
    else:
        chosen = [case for case in CASES if sys.argv[2] in case.__name__]
    failures = 0
    skips = 0
    for case in chosen:
        root = tempfile.mkdtemp(prefix="tarnshell-faults-")
        try:
            outcome = case(root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        name = case.__name__[5:].replace("_", " ")
        if isinstance(outcome, str):
            print(f"{name}: {outcome}")
            skips += 1
        elif outcome:
            failures += 1
            print(f"FAIL {name}:", *outcome, sep="\n  ", file=sys.stderr)
        else:
            print(f"{name}: passed")
    if failures:
        return 1
    return SKIPPED if chosen and skips == len(chosen) else 0


if __name__ == "__main__":
    sys.exit(main())
