#!/usr/bin/env python3
"""TYPE or COPY of a regular file whose read waits for ever (as /proc/kmsg's
does when the kernel has nothing to say) ends when SIGTERM or SIGHUP asks
the shell to end: the shell exits with 255 at once instead of reading on.

The slow file is served by a small FUSE file system of this script's own,
which answers every request but a read of the file; when the kernel asks
for that read to be interrupted it says so, as a well-behaved file system
does. It is mounted in a private mount namespace, which needs root and
/dev/fuse; skipped with a message elsewhere."""

import ctypes
import errno
import os
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

from e2e_support import skipped

CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE, MS_NOSUID, MS_NODEV = 0x4000, 0x40000, 0x2, 0x4

LOOKUP, FORGET, GETATTR, OPEN, READ, RELEASE, STATFS = 1, 2, 3, 14, 15, 18, 17
FLUSH, INIT, OPENDIR, READDIR, RELEASEDIR, INTERRUPT = 25, 26, 27, 28, 29, 36
BATCH_FORGET = 42
NO_REPLY = (FORGET, BATCH_FORGET, INTERRUPT)
FOPEN_DIRECT_IO = 1  # reads reach the file system, not the page cache

ROOT, SLOW = 1, 2
NAME = b"slow.txt"


def attributes(node):
    """fuse_attr of the root directory or of the slow file."""
    mode = (stat.S_IFDIR | 0o755) if node == ROOT else (stat.S_IFREG | 0o644)
    now = int(time.time())
    return struct.pack("<QQQQQQIIIIIIIIII", node, 0 if node == ROOT else 4096, 8, now, now,
                       now, 0, 0, 0, mode, 2 if node == ROOT else 1, 0, 0, 0, 4096, 0)


def serve(device, report):
    """Answers the kernel until killed; writes "r" to report when the read of
    the slow file arrives and "i" when it is interrupted."""
    waiting = set()

    def reply(unique, error=0, body=b""):
        os.write(device, struct.pack("<IiQ", 16 + len(body), -error, unique) + body)

    while True:
        try:
            request = os.read(device, 1 << 21)
        except OSError as failure:
            if failure.errno in (errno.EINTR, errno.ENOENT):
                continue
            return
        _, opcode, unique, node = struct.unpack_from("<IIQQ", request)
        body = request[40:]
        if opcode in NO_REPLY:
            if opcode == INTERRUPT:
                (interrupted,) = struct.unpack_from("<Q", body)
                if interrupted in waiting:
                    waiting.discard(interrupted)
                    reply(interrupted, errno.EINTR)
                    os.write(report, b"i")
            continue
        if opcode == INIT:
            major, minor = struct.unpack_from("<II", body)
            reply(unique, 0, struct.pack("<IIIIHHIIHHII", 7, min(minor, 31), 0, 0, 16, 12,
                                         1 << 16, 1, 0, 0, 0, 0) + bytes(24))
        elif opcode == LOOKUP:
            if node == ROOT and body.rstrip(b"\0") == NAME:
                reply(unique, 0, struct.pack("<QQQQII", SLOW, 0, 1, 1, 0, 0) + attributes(SLOW))
            else:
                reply(unique, errno.ENOENT)
        elif opcode == GETATTR:
            reply(unique, 0, struct.pack("<QII", 1, 0, 0) + attributes(node))
        elif opcode in (OPEN, OPENDIR):
            reply(unique, 0, struct.pack("<QII", 0, FOPEN_DIRECT_IO if opcode == OPEN else 0, 0))
        elif opcode == READDIR:
            (offset,) = struct.unpack_from("<Q", body, 8)
            entry = b""
            if offset == 0:
                entry = struct.pack("<QQII", SLOW, 1, len(NAME), 8) + NAME
                entry += bytes(-len(entry) % 8)
            reply(unique, 0, entry)
        elif opcode == READ:
            waiting.add(unique)  # never answered: the read waits
            os.write(report, b"r")
        elif opcode in (RELEASE, RELEASEDIR, FLUSH):
            reply(unique)
        else:
            reply(unique, errno.ENOSYS)


def wait_for(report, byte, seconds):
    """Whether byte comes through report within seconds."""
    deadline = time.monotonic() + seconds
    seen = b""
    while time.monotonic() < deadline:
        try:
            seen += os.read(report, 16)
        except BlockingIOError:
            time.sleep(0.02)
        if byte in seen:
            return True
    return False


# The command lines that read the slow file (on C:; D: is an empty drive).
COMMANDS = (b"type slow.txt\r", b"copy slow.txt d:\\\r")


def one_case(binary, work, command, signal_number):
    """Mounts the slow file system, runs the command, sends the signal once
    the read waits; an empty string when the shell then ended with 255, else
    what went wrong."""
    mountpoint = os.path.join(work, "slow")
    libc = ctypes.CDLL(None, use_errno=True)
    device = os.open("/dev/fuse", os.O_RDWR)
    options = f"fd={device},rootmode=40000,user_id=0,group_id=0".encode()
    if libc.mount(b"tarnshell-slow", mountpoint.encode(), b"fuse", MS_NOSUID | MS_NODEV,
                  options) != 0:
        return f"mount: {os.strerror(ctypes.get_errno())}"
    report_read, report_write = os.pipe()
    os.set_blocking(report_read, False)
    server = os.fork()
    if server == 0:
        os.close(report_read)
        serve(device, report_write)
        os._exit(0)
    os.close(device)
    os.close(report_write)
    shell = None
    try:
        environment = dict(os.environ, TARNSHELL_DRIVE_C=mountpoint,
                           TARNSHELL_DRIVE_D=os.path.join(work, "d"))
        # Its input stays open: only the signal may end the shell.
        shell = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=environment, cwd="/")
        shell.stdin.write(command)
        shell.stdin.flush()
        if not wait_for(report_read, b"r", 10):
            return "the shell never read the slow file"
        time.sleep(0.1)
        shell.send_signal(signal_number)
        try:
            code = shell.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return "the shell went on waiting after the signal"
        if code != 255:
            return f"the shell ended with {code}, not 255"
        return ""
    finally:
        if shell is not None and shell.poll() is None:
            shell.kill()
            shell.wait()
        # Without its server the connection is cut, and the mount goes.
        os.kill(server, signal.SIGKILL)
        os.waitpid(server, 0)
        os.close(report_read)
        libc.umount2(mountpoint.encode(), 2)


def main():
    if len(sys.argv) != 2:
        print("usage: test_blocking_read.py PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    libc = ctypes.CDLL(None, use_errno=True)
    if (os.geteuid() != 0 or not os.path.exists("/dev/fuse") or libc.unshare(CLONE_NEWNS) != 0
            or libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0):
        return skipped("no FUSE mount in a private namespace here (root and /dev/fuse needed)")
    failed = False
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "slow"))
        os.mkdir(os.path.join(work, "d"))
        for command in COMMANDS:
            for signal_number in (signal.SIGTERM, signal.SIGHUP):
                problem = one_case(binary, work, command, signal_number)
                if problem.startswith("mount:"):
                    return skipped(f"FUSE cannot be mounted here ({problem})")
                if problem:
                    print(f"{command.decode().strip()}, {signal.Signals(signal_number).name}: "
                          f"{problem}", file=sys.stderr)
                    failed = True
    if failed:
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
