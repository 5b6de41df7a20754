#!/usr/bin/env python3
"""Input bytes of every value, headless, on a fixture drive: the shell must
neither crash nor hang, must end with the end of input (exit 255), and must
touch nothing outside the fixture."""

import os
import random
import shutil
import subprocess
import sys
import tempfile


def run(binary, keys, root):
    env = {"PATH": "/usr/bin:/bin", "TARNSHELL_DRIVE_C": os.path.join(root, "c"),
           "VISUAL": "/bin/true", "EDITOR": "/bin/true", "SHELL": "/bin/true",
           "HOME": root, "TERM": "dumb"}
    result = subprocess.run([binary], input=keys, env=env, cwd=os.path.join(root, "c"),
                            capture_output=True, timeout=60)
    return result


def main():
    binary = os.path.abspath(sys.argv[1])
    generator = random.Random(1995)
    inputs = [bytes(range(256)) + b"\r", bytes(range(255, -1, -1)) + b"\r"]
    # Lines made of command words and random bytes reach every command with
    # hostile arguments.
    words = [b"dir", b"cd", b"md", b"rd", b"type", b"cdl", b"copy", b"ren", b"del",
             b"chkdsk", b"path", b"play", b"help", b"cls", b"date", b"time", b"x:", b"cd\\"]
    for _ in range(200):
        line = generator.choice(words) + b" " + bytes(
            generator.randrange(256) for _ in range(generator.randrange(1, 140)))
        inputs.append(line.replace(b"\r", b"").replace(b"\n", b"") + b"\r")
    # DATE and TIME wait for a reply, DEL for its answers: a few empty lines
    # after every line keep such questions from swallowing the next command.
    keys = b"".join(line + b"\r\r\r" for line in inputs)

    root = tempfile.mkdtemp(prefix="tarnshell-bytes-")
    outside = tempfile.mkdtemp(prefix="tarnshell-outside-")
    try:
        os.makedirs(os.path.join(root, "c", "sub"))
        with open(os.path.join(root, "c", "a.txt"), "wb") as handle:
            handle.write(b"keep me\r\n")
        with open(os.path.join(outside, "victim.txt"), "wb") as handle:
            handle.write(b"outside\n")
        os.symlink(outside, os.path.join(root, "c", "out"))
        result = run(binary, keys, root)
        if result.returncode != 255:
            print(f"exit code {result.returncode}, expected 255", file=sys.stderr)
            print(result.stderr.decode(errors="replace")[-2000:], file=sys.stderr)
            return 1
        if b"run-time error" in result.stderr:
            print(result.stderr.decode(errors="replace")[-2000:], file=sys.stderr)
            return 1
        if os.listdir(outside) != ["victim.txt"]:
            print(f"outside the drive changed: {os.listdir(outside)}", file=sys.stderr)
            return 1
        with open(os.path.join(outside, "victim.txt"), "rb") as handle:
            if handle.read() != b"outside\n":
                print("a file outside the drive changed", file=sys.stderr)
                return 1
        return 0
    except subprocess.TimeoutExpired:
        print("the shell hung on its input", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(outside, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
