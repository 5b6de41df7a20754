"""TARNSHELL_FRONTEND=window where no window can open: one line on stderr,
then the front end chosen without the setting (here headless, as stdin and
stdout are pipes) runs the session as usual."""

import os
import subprocess
import sys
import tempfile

# (what is wrong, the environment's changes)
CASES = [
    ("no display named", {"DISPLAY": None, "WAYLAND_DISPLAY": None}),
    ("a display nobody serves", {"DISPLAY": ":9876", "WAYLAND_DISPLAY": None}),
]


def main():
    binary = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as drive:
        for what, changes in CASES:
            env = dict(os.environ, TARNSHELL_FRONTEND="window", TARNSHELL_DRIVE_C=drive)
            for name, value in changes.items():
                if value is None:
                    env.pop(name, None)
                else:
                    env[name] = value
            done = subprocess.run([binary], input=b"dir nothing.here\rexit\r", capture_output=True,
                                  env=env, cwd=drive, timeout=30)
            errors = done.stderr.decode().splitlines()
            if len(errors) != 1 or not errors[0].startswith("tarnshell: the window cannot open: "):
                failures.append(f"{what}: stderr was {errors!r}")
            expected = "C:\\>dir nothing.here\nFile not found\n\nC:\\>exit\n\n"
            if done.stdout.decode() != expected or done.returncode != 0:
                failures.append(f"{what}: exit {done.returncode}, transcript "
                                f"{done.stdout.decode()!r}")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if not failures:
        print("window fallback: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
