#!/usr/bin/env python3
"""INFO and CHKDSK on the real host, headless, with DISPLAY and COLORTERM
unset so that a desktop and CI give the same display line: every label in
order, and values that agree with the host (memory with MemAvailable, the
resources with the thread count, the drive counts with the settings, the
disk with statvfs)."""

import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile


def label(text):
    """A report line's start: the label, a blank, dots up to column 40, a blank."""
    start = text + " "
    return re.escape(start + "." * max(0, 40 - len(start)) + " ")


def meminfo_available_kib():
    with open("/proc/meminfo", encoding="ascii") as handle:
        for line in handle:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1])
    raise RuntimeError("no MemAvailable in /proc/meminfo")


def free_thread_percent():
    with open("/proc/sys/kernel/threads-max", encoding="ascii") as handle:
        limit = int(handle.read())
    with open("/proc/loadavg", encoding="ascii") as handle:
        threads = int(handle.read().split()[3].split("/")[1])
    return int(100 * (1 - threads / limit))


def thousands(value):
    """The shell's separators: at most two."""
    text = str(value)
    if len(text) <= 3:
        return text
    if len(text) <= 6:
        return text[:-3] + "," + text[-3:]
    return text[:-6] + "," + text[-6:-3] + "," + text[-3:]


def report_patterns():
    x86 = platform.machine() in ("x86_64", "i386", "i486", "i586", "i686", "AMD64")
    rule = re.escape("-" * 59)
    return [
        rule, "Tarnshell", ".+", "System Information", rule,
        label("CPU") + ("Intel 80486 or compatible" if x86 else ".*"),
        label("Math coprocessor") + ("Installed" if x86 else "(Installed|Not installed)"),
        label("Windows mode") + "386 enhanced",
        label("Available memory") + r"(?P<memory>\d+)k",
        label("Free system resources") + r"(?P<resources>\d+)%",
        label("Fast task switching") + "Enabled",
        re.escape("Windows version ........................ 3.10"),
        re.escape("DOS version ............................ 6.22"),
        # No X display and no terminal: a text screen of 80 x 25 cells of
        # 8 x 16 pixels, one bit deep.
        label("Display") + re.escape("640 x 400, 16 colors"),
        label("Floppy disk drives") + "1",
        label("Hard disk drives") + "2",
        label("Other drives") + "0",
        label("Total space on disk") + r"(?P<total>[\d,]+) bytes",
        label("Free space on disk") + r"(?P<free>[\d,]+) bytes",
        label("Percent of disk used") + r"(?P<used>\d+)%",
        re.escape("PATH=C:\\BIN"),
    ]


class Failure(Exception):
    pass


def check_report(lines, drive_root):
    patterns = report_patterns()
    if len(lines) < len(patterns):
        raise Failure(f"report of {len(lines)} lines, {len(patterns)} expected:\n"
                      + "\n".join(lines))
    values = {}
    for line, pattern in zip(lines, patterns):
        match = re.fullmatch(pattern, line)
        if not match:
            raise Failure(f"line {line!r} does not match {pattern!r}")
        values.update(match.groupdict())

    available = meminfo_available_kib()
    memory = int(values["memory"])
    if abs(memory - available) > available / 10:
        raise Failure(f"memory {memory}k, MemAvailable {available}k")
    resources = int(values["resources"])
    if abs(resources - free_thread_percent()) > 2 or not 0 <= resources <= 100:
        raise Failure(f"free system resources {resources}%, threads give "
                      f"{free_thread_percent()}%")

    space = os.statvfs(drive_root)
    total = space.f_blocks * space.f_frsize
    free = space.f_bavail * space.f_frsize
    if values["total"] != thousands(total):
        raise Failure(f"total {values['total']}, statvfs {thousands(total)}")
    shown_free = int(values["free"].replace(",", ""))
    if abs(shown_free - free) > max(64 << 20, total // 100):
        raise Failure(f"free {values['free']}, statvfs {thousands(free)}")
    used = int(values["used"])
    expected_used = int(100.0 - shown_free / total * 100.0) if total else 0
    if used != expected_used:
        raise Failure(f"{used}% used of {values['total']} with {values['free']} free")
    return len(patterns)


def main():
    if len(sys.argv) != 2:
        print(f"usage: {os.path.basename(sys.argv[0])} PATH_TO_TARNSHELL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="tarnshell-info-")
    try:
        for name in ("a", "c", "d", "c/BIN"):
            os.makedirs(os.path.join(root, name))
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("TARNSHELL_DRIVE_") and k not in ("DISPLAY", "COLORTERM")}
        env.update({
            "TARNSHELL_DRIVE_A": os.path.join(root, "a"),
            "TARNSHELL_DRIVE_C": os.path.join(root, "c"),
            "TARNSHELL_DRIVE_D": os.path.join(root, "d"),
            "PATH": os.path.join(root, "c", "BIN") + ":/usr/bin:/bin",
            "TERM": "dumb",
        })
        result = subprocess.run([binary], input=b"info\rchkdsk\rchkdsk q:\r", env=env,
                                cwd=os.path.join(root, "c"), capture_output=True, timeout=60)
        transcript = result.stdout.decode("utf-8").split("\n")
        if result.returncode != 255 or result.stderr:
            raise Failure(f"exit {result.returncode}, stderr {result.stderr!r}")

        prompts = [i for i, line in enumerate(transcript) if line.startswith("C:\\>")]
        if len(prompts) != 4:
            raise Failure("expected four prompts:\n" + "\n".join(transcript))
        info = transcript[prompts[0] + 1:prompts[1]]
        chkdsk = transcript[prompts[1] + 1:prompts[2]]
        missing = transcript[prompts[2] + 1:prompts[3]]

        count = check_report(info, os.path.join(root, "c"))
        if info[count:] != [""]:
            raise Failure(f"after the PATH line: {info[count:]!r} instead of one blank line")
        # The same report, the free space and memory aside.
        steady = [i for i in range(len(info)) if i not in (8, 9, 18, 19)]
        if [info[i] for i in steady] != [chkdsk[i] for i in steady if i < len(chkdsk)]:
            raise Failure("CHKDSK differs from INFO:\n" + "\n".join(chkdsk))
        expected_missing = info[:17] + [
            "Free space on disk ..................... Drive not found", "PATH=C:\\BIN", ""]
        for index in (8, 9):
            expected_missing[index] = missing[index]
        if missing != expected_missing:
            raise Failure("CHKDSK Q: gave:\n" + "\n".join(missing))
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("test_info_host: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
