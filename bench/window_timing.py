"""Times the console window under Xvfb (SDL's software drawing, its fixed
60 Hz frames): start to the first prompt drawn, and TYPE of a large file from
the Enter to the next prompt drawn, beside the same TYPE headless.

    window_timing.py TARNSHELL WINDOW_RENDER FILE_MB

A prompt counts as drawn when the X server's pixels of its cells (and the
caret after it) equal the cells window_render draws for it, read with
GetImage every 2 ms. The headless TYPE and the window's run in turn, RUNS
pairs (default 11), so that the machine's load falls on both."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import xvfb_support  # noqa: E402

RUNS = max(1, int(os.environ.get("RUNS", "11")))


def make_file(path, megabytes):
    line = ("The quick brown fox jumps over the lazy dog; " * 3)[:99] + "\n"
    block = line * 10_000
    with open(path, "w") as handle:
        written = 0
        while written < megabytes * 1_000_000:
            handle.write(block)
            written += len(block)


def prompt_cells(session, row):
    """The pixels of "C:\\>" and the caret at the given row of 25."""
    rows = [""] * 25
    rows[row - 1] = "C:\\>"
    image = session.render(rows, caret=(5, row))
    width, height = session.cell
    return image.block(0, (row - 1) * height, 5 * width, height)


class Watcher:
    def __init__(self, session):
        from Xlib import X, display
        self.X = X
        self.connection = display.Display(session.server.display)
        self.session = session

    def find_window(self, pid):
        """The shown window titled Tarnshell of that process, if it is there."""
        atom = self.connection.intern_atom("_NET_WM_PID")
        for child in self.connection.screen().root.query_tree().children:
            try:
                value = child.get_full_property(atom, self.X.AnyPropertyType)
                if (value is not None and value.value[0] == pid and
                        child.get_wm_name() == "Tarnshell" and
                        child.get_attributes().map_state == self.X.IsViewable):
                    return child
            except Exception:
                continue
        return None

    def shows(self, window, row, wanted):
        width, height = self.session.cell
        try:
            image = window.get_image(0, (row - 1) * height, 5 * width, height, self.X.ZPixmap,
                                     0xFFFFFFFF)
        except Exception:
            return False
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        # ZPixmap at depth 24 is B, G, R, pad per pixel; the PPM is R, G, B.
        got = bytearray()
        for offset in range(0, len(data), 4):
            got += bytes((data[offset + 2], data[offset + 1], data[offset]))
        return bytes(got) == wanted


def median_ms(values):
    return statistics.median(values) * 1000


def main():
    binary, render = (os.path.abspath(path) for path in sys.argv[1:3])
    megabytes = int(sys.argv[3])
    with tempfile.TemporaryDirectory() as drive, xvfb_support.Xvfb() as server:
        make_file(os.path.join(drive, "big.txt"), megabytes)
        session = xvfb_support.Session(server, binary, render)
        first = prompt_cells(session, 1)
        bottom = prompt_cells(session, 25)
        env = dict(session.env, TARNSHELL_FRONTEND="window", TARNSHELL_DRIVE_C=drive)
        watcher = Watcher(session)

        headless, starts, types = [], [], []
        for _ in range(RUNS):
            start = time.perf_counter()
            subprocess.run([binary], input=b"type big.txt\rexit\r", stdout=subprocess.DEVNULL,
                           env=dict(session.env, TARNSHELL_DRIVE_C=drive), cwd=drive, check=True)
            headless.append(time.perf_counter() - start)

            start = time.perf_counter()
            process = subprocess.Popen([binary], env=env, cwd=drive, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL)
            window = None
            while window is None or not watcher.shows(window, 1, first):
                window = window or watcher.find_window(process.pid)
                time.sleep(0.002)
            starts.append(time.perf_counter() - start)

            session.xdotool("windowfocus", "--sync", str(window.id))
            session.xdotool("type", "--delay", "5", "type big.txt")
            time.sleep(0.3)
            from Xlib import X
            from Xlib.ext import xtest
            keycode = watcher.connection.keysym_to_keycode(0xFF0D)  # Return
            start = time.perf_counter()
            xtest.fake_input(watcher.connection, X.KeyPress, keycode)
            xtest.fake_input(watcher.connection, X.KeyRelease, keycode)
            watcher.connection.flush()
            while not watcher.shows(window, 25, bottom):
                time.sleep(0.002)
            types.append(time.perf_counter() - start)
            process.kill()
            process.wait()

        print(f"window start to the first prompt drawn: {median_ms(starts):.1f} ms "
              f"(median of {RUNS}, {min(starts) * 1000:.1f}-{max(starts) * 1000:.1f})")
        print(f"TYPE of {megabytes} MB headless, start to EXIT:       {median_ms(headless):.0f} ms "
              f"({min(headless) * 1000:.0f}-{max(headless) * 1000:.0f})")
        print(f"TYPE of {megabytes} MB in the window, Enter to prompt: {median_ms(types):.0f} ms "
              f"({min(types) * 1000:.0f}-{max(types) * 1000:.0f})")
        ratio = statistics.median(types) / statistics.median(headless)
        pairs = sorted(a / b for a, b in zip(types, headless))
        verdict = "met" if ratio <= 1.0 else "MISSED"
        print(f"ratio window / headless: {ratio:.2f} (pairs {pairs[0]:.2f}-{pairs[-1]:.2f}, "
              f"{len(pairs)} pairs; target at most 1.00: {verdict})")


if __name__ == "__main__":
    if not xvfb_support._xlib_or_reexec():
        print("window benchmark skipped: python3-xlib is not installed")
        sys.exit(0)
    main()
