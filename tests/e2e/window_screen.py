"""The console window under Xvfb: what it shows after DIR, cell by cell
against rows drawn from the headless transcript of the same keys; its title
and icon; the scroll keys over the buffer; resizing by whole rows."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xvfb_support  # noqa: E402
from xvfb_support import Failure  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A fixed time, so DIR's date column reads the same in both runs.
STAMP = 1_000_000_000


def make_files(directory, count):
    for number in range(count):
        path = os.path.join(directory, f"F{number:02}.TXT")
        with open(path, "w") as handle:
            handle.write("x" * number)
        os.utime(path, (STAMP, STAMP))


def transcript_rows(session, keys, drive):
    rows = session.headless_rows(keys, drive)
    if rows and rows[-1] == "":
        rows.pop()
    return rows


def free_space_rows(rows):
    """Rows whose free-space figure other tests running meanwhile may change."""
    return {index for index, row in enumerate(rows) if re.fullmatch(r"[\d,]+ bytes free", row)}


def prompt_icon_pixels():
    for place in ("resources/prompt_icon.xpm", "shell/prompt_icon.xpm"):
        path = os.path.join(ROOT, place)
        if os.path.exists(path):
            with open(path) as handle:
                rows = re.findall(r'"([^"]*)"', handle.read())
            break
    else:
        raise Failure("the prompt icon image is not in the source tree")
    width, height, colours, per_pixel = (int(value) for value in rows[0].split())
    palette = {}
    for row in rows[1:1 + colours]:
        key, fields = row[:per_pixel], row[per_pixel:].split()
        value = fields[fields.index("c") + 1]
        palette[key] = 0 if value.lower() == "none" else 0xFF000000 | int(value[1:], 16)
    pixels = []
    for row in rows[1 + colours:1 + colours + height]:
        pixels += [palette[row[x:x + per_pixel]] for x in range(0, width * per_pixel, per_pixel)]
    return [width, height] + pixels


def check_title_and_icon(shell):
    for name in ("WM_NAME", "_NET_WM_NAME"):
        if not shell.property(name).endswith('= "Tarnshell"'):
            raise Failure(f"{name} is {shell.property(name)!r}")
    done = subprocess.run(["xprop", "-id", shell.window, "-f", "_NET_WM_ICON", "32c", " = $0+",
                           "_NET_WM_ICON"], capture_output=True, text=True,
                          env=shell.session.env)
    if "=" not in done.stdout:
        raise Failure(f"no _NET_WM_ICON: {done.stdout.strip()} {done.stderr.strip()}")
    values = [int(value) for value in done.stdout.split("=", 1)[1].split(",")]
    if values != prompt_icon_pixels():
        raise Failure(f"_NET_WM_ICON is not the prompt icon: it starts {values[:8]}")


def run(session):
    with session.fixture() as drive:
        make_files(drive, 3)
        expected = transcript_rows(session, "dir\r", drive)
        with session.start(drive) as shell:
            shell.wait_for_rows(["C:\\>"], caret=(5, 1))
            check_title_and_icon(shell)
            shell.type("dir")
            shell.key("Return")
            shell.wait_for_rows(expected, caret=(len(expected[-1]) + 1, len(expected)),
                                skip_rows=free_space_rows(expected))
            shell.type("exit")
            shell.key("Return")
            if shell.wait_exit() != 0:
                raise Failure(f"EXIT ended the window with {shell.process.returncode}")

    # More rows than the window shows: the view follows the cursor, and the
    # scroll keys move it over the buffer.
    with session.fixture() as drive:
        make_files(drive, 60)
        expected = transcript_rows(session, "dir\r", drive)
        if len(expected) <= 25:
            raise Failure(f"the listing should need more than 25 rows, it has {len(expected)}")
        skip = free_space_rows(expected)
        bottom = len(expected) - 25
        with session.start(drive) as shell:
            shell.type("dir")
            shell.key("Return")
            shell.wait_for_rows(expected[bottom:], caret=(len(expected[-1]) + 1, 25),
                                skip_rows={row - bottom for row in skip})
            shell.key("Home")
            shell.wait_for_rows(expected[:25], skip_rows=skip)
            # At the prompt Down alone recalls lines: Shift+Down scrolls.
            shell.key("shift+Down")
            shell.wait_for_rows(expected[1:26], skip_rows={row - 1 for row in skip})
            # A click on the scroll bar's track below the thumb pages down,
            # above it pages up.
            bar_x = 80 * session.cell[0] + 7
            session.xdotool("mousemove", "--window", shell.window, str(bar_x),
                            str(25 * session.cell[1] - 3), "click", "1")
            shell.wait_for_rows(expected[25:50], skip_rows={row - 25 for row in skip})
            session.xdotool("mousemove", "--window", shell.window, str(bar_x), "2", "click", "1")
            shell.wait_for_rows(expected[1:26], skip_rows={row - 1 for row in skip})
            shell.key("End")
            shell.wait_for_rows(expected[bottom:], caret=(len(expected[-1]) + 1, 25),
                                skip_rows={row - bottom for row in skip})
            # PgUp from the bottom moves by a window less one row.
            shell.key("Prior")
            shell.wait_for_rows(expected[bottom - 24:bottom + 1],
                                skip_rows={row - bottom + 24 for row in skip})
            # A typed key brings the view back to the cursor.
            shell.type("x")
            shell.wait_for_rows(expected[bottom:-1] + [expected[-1] + "x"],
                                caret=(len(expected[-1]) + 2, 25),
                                skip_rows={row - bottom for row in skip})

            # Resizing keeps 80 columns and snaps the height to whole rows.
            width, height = shell.geometry()
            cell_height = session.cell[1]
            if height != 25 * cell_height:
                raise Failure(f"the window is {height} pixels high, not 25 rows of {cell_height}")
            session.xdotool("windowsize", shell.window, str(width + 57),
                            str(10 * cell_height + cell_height // 3))
            for _ in range(50):
                if shell.geometry() == (width, 10 * cell_height):
                    break
                time.sleep(0.1)
            else:
                raise Failure(f"after a resize the window is {shell.geometry()}, not "
                              f"{(width, 10 * cell_height)}")
            # A window manager is told to offer whole rows only.
            hints = shell.property("WM_NORMAL_HINTS")
            if f"resize increment: 1 by {cell_height}" not in hints:
                raise Failure(f"the size hints give no row increment: {hints}")


if __name__ == "__main__":
    sys.exit(xvfb_support.main(run))
