"""What the window tests share: an Xvfb server of their own, the shell started
in its window, screenshots compared cell by cell with rows drawn by the
window_render tool, keys and mouse through xdotool, and the X selections and
the close button through python3-xlib.

A script calls main(run) with the tarnshell binary and the window_render
tool as its arguments; it exits 77 (skipped) where Xvfb, xdotool, xwd,
ImageMagick or python3-xlib is missing."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
ROWS = 25


class Failure(Exception):
    pass


def _xlib_or_reexec():
    """python3-xlib is a Debian package: when the interpreter that runs the
    test is another one (a pyenv), the system's python3 runs it instead."""
    try:
        import Xlib  # noqa: F401
        return True
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.access(system, os.X_OK):
        probe = subprocess.run([system, "-c", "import Xlib"], capture_output=True)
        if probe.returncode == 0:
            os.execv(system, [system] + sys.argv)
    return False


def main(run):
    if len(sys.argv) != 3:
        print(f"usage: {os.path.basename(sys.argv[0])} TARNSHELL WINDOW_RENDER", file=sys.stderr)
        return 2
    missing = [tool for tool in ("Xvfb", "xdotool", "xwd", "xprop", "convert")
               if shutil.which(tool) is None]
    if not _xlib_or_reexec():
        missing.append("python3-xlib")
    if missing:
        print(f"skipped: {', '.join(missing)} not installed", file=sys.stderr)
        return SKIPPED
    binary, render = (os.path.abspath(path) for path in sys.argv[1:3])
    try:
        with Xvfb() as server:
            run(Session(server, binary, render))
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print(f"{os.path.basename(sys.argv[0])}: all checks passed")
    return 0


class Xvfb:
    def __enter__(self):
        # -noreset: a server that resets whenever its last client leaves
        # refuses the next one meanwhile, and shells come and go here.
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise Failure("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()


def read_ppm(data):
    """(width, height, bytes of RGB) of a binary PPM."""
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise Failure(f"not an 8-bit binary PPM: {fields}")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1:position + 1 + width * height * 3]
    return width, height, pixels


class Image:
    def __init__(self, data):
        self.width, self.height, self.pixels = read_ppm(data)

    def block(self, x, y, width, height):
        stride = self.width * 3
        return b"".join(self.pixels[(y + row) * stride + x * 3:(y + row) * stride + (x + width) * 3]
                        for row in range(height))

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.pixels[offset:offset + 3])


class Session:
    """One Xvfb server; shells are started in it one after another."""

    def __init__(self, server, binary, render):
        self.server = server
        self.binary = binary
        self.render_tool = render
        # No test writes the user's own history file.
        self.env = dict(os.environ, DISPLAY=server.display, TARNSHELL_HISTFILE="")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.cell = None

    def fixture(self):
        return tempfile.TemporaryDirectory(prefix="tarnshell-window-")

    def render(self, rows, caret=None):
        """The image the window's text area should show for these rows."""
        arguments = [self.render_tool]
        with tempfile.NamedTemporaryFile(suffix=".ppm") as out:
            arguments.append(out.name)
            if caret is not None:
                arguments += [str(caret[0]), str(caret[1])]
            done = subprocess.run(arguments, input="\n".join(rows) + "\n", capture_output=True,
                                  text=True, env=self.env)
            if done.returncode != 0:
                raise Failure(f"window_render failed: {done.stderr.strip()}")
            width, height = (int(value) for value in done.stdout.split())
            self.cell = (width, height)
            with open(out.name, "rb") as handle:
                return Image(handle.read())

    def headless_rows(self, keys, drive):
        """The console rows a headless run of the same keys writes."""
        env = dict(self.env, TARNSHELL_DRIVE_C=drive)
        env.pop("TARNSHELL_FRONTEND", None)
        done = subprocess.run([self.binary], input=keys.encode(), capture_output=True, env=env,
                              cwd=drive, timeout=30)
        return done.stdout.decode("utf-8").split("\n")

    def start(self, drive, extra_env=None):
        return Shell(self, drive, extra_env or {})

    def xdotool(self, *arguments):
        done = subprocess.run(["xdotool", *arguments], capture_output=True, text=True,
                              env=self.env)
        if done.returncode != 0:
            raise Failure(f"xdotool {' '.join(arguments)}: {done.stderr.strip()}")
        return done.stdout


class Shell:
    def __init__(self, session, drive, extra_env):
        self.session = session
        env = dict(session.env, TARNSHELL_FRONTEND="window", TARNSHELL_DRIVE_C=drive, **extra_env)
        self.process = subprocess.Popen([session.binary], cwd=drive, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.window = self._find_window()

    def _find_window(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure(f"tarnshell ended with {self.process.returncode} before its window "
                              f"showed: {self.process.stderr.read().decode().strip()}")
            done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                   str(self.process.pid), "--name", "^Tarnshell$"],
                                  capture_output=True, text=True, env=self.session.env)
            if done.returncode == 0 and done.stdout.split():
                window = done.stdout.split()[0]
                self.session.xdotool("windowfocus", "--sync", window)
                return window
            time.sleep(0.05)
        raise Failure("no window titled Tarnshell showed")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()

    # Input.
    def type(self, text):
        self.session.xdotool("type", "--delay", "10", "--window", self.window, text)

    def type_character(self, character):
        """A key of a character the keymap lacks (é on a US keymap): a spare
        keycode gets its keysym first. xdotool's own remapping is undone
        before a busy client has read the key."""
        from Xlib import X, XK, display
        from Xlib.ext import xtest
        connection = display.Display(self.session.server.display)
        keysym = XK.string_to_keysym(character) or (0x01000000 | ord(character))
        if ord(character) < 0x100:
            keysym = ord(character)
        first = connection.display.info.min_keycode
        last = connection.display.info.max_keycode
        spare = next(code for code in range(last, first, -1)
                     if not any(connection.keycode_to_keysym(code, index) for index in range(4)))
        connection.change_keyboard_mapping(spare, [(keysym, keysym)])
        connection.sync()
        time.sleep(0.3)
        xtest.fake_input(connection, X.KeyPress, spare)
        xtest.fake_input(connection, X.KeyRelease, spare)
        connection.sync()
        connection.close()

    def key(self, *names):
        self.session.xdotool("key", "--delay", "20", *names)

    def drag(self, start, end):
        """Left button from one cell to another (0-based column and row)."""
        width, height = self.session.cell
        x0, y0 = start[0] * width + width // 2, start[1] * height + height // 2
        x1, y1 = end[0] * width + width // 2, end[1] * height + height // 2
        self.session.xdotool("mousemove", "--window", self.window, str(x0), str(y0),
                             "mousedown", "1", "mousemove", "--window", self.window,
                             str(x1), str(y1), "sleep", "0.1", "mouseup", "1")

    def middle_click(self):
        self.session.xdotool("mousemove", "--window", self.window, "20", "20", "click", "2")

    # Output.
    def screenshot(self):
        # A window being resized can change size between xwd's geometry
        # request and its image request, which the server answers with
        # BadMatch: such a shot is taken again.
        for _ in range(40):
            xwd = subprocess.run(["xwd", "-silent", "-id", self.window], capture_output=True,
                                 env=self.session.env)
            if xwd.returncode == 0 or b"BadMatch" not in xwd.stderr:
                break
            time.sleep(0.05)
        if xwd.returncode != 0:
            raise Failure(f"xwd failed: {xwd.stderr.decode().strip()}")
        ppm = subprocess.run(["convert", "xwd:-", "ppm:-"], input=xwd.stdout,
                             capture_output=True)
        if ppm.returncode != 0:
            raise Failure(f"convert failed: {ppm.stderr.decode().strip()}")
        return Image(ppm.stdout)

    def geometry(self):
        shot = self.screenshot()
        return shot.width, shot.height

    def wait_for_rows(self, rows, caret=None, skip_rows=(), timeout=10):
        """Waits until the text area shows these rows (25, padded with blank
        ones), cell by cell; rows in skip_rows are not compared."""
        rows = (list(rows) + [""] * ROWS)[:ROWS]
        expected = self.session.render(rows, caret)
        width, height = self.session.cell
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot()
            wrong = [(row, column) for row in range(ROWS) if row not in skip_rows
                     for column in range(80)
                     if row * height + height > shot.height or
                     shot.block(column * width, row * height, width, height) !=
                     expected.block(column * width, row * height, width, height)]
            if not wrong:
                return
            if time.monotonic() > deadline:
                if os.environ.get("TARNSHELL_KEEP_SHOTS"):
                    kept = os.path.join(os.environ["TARNSHELL_KEEP_SHOTS"], "screenshot.ppm")
                    with open(kept, "wb") as handle:
                        handle.write(b"P6\n%d %d\n255\n" % (shot.width, shot.height) +
                                     shot.pixels)
                row, column = wrong[0]
                raise Failure(f"{len(wrong)} cells differ; the first at column {column + 1} of "
                              f"row {row + 1}, which should read {rows[row]!r}")
            time.sleep(0.1)

    def wait_exit(self, timeout=10):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"tarnshell did not end within {timeout} s")

    def running_after(self, seconds):
        time.sleep(seconds)
        return self.process.poll() is None

    # The window manager's part, which bare Xvfb does not play.
    def close_button(self):
        from Xlib import X, display, protocol
        connection = display.Display(self.session.server.display)
        window = connection.create_resource_object("window", int(self.window))
        protocols = connection.intern_atom("WM_PROTOCOLS")
        delete = connection.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        connection.sync()
        connection.close()

    def property(self, name):
        done = subprocess.run(["xprop", "-id", self.window, name], capture_output=True,
                              text=True, env=self.session.env)
        return done.stdout.strip()


class SelectionOwner:
    """Holds an X selection (CLIPBOARD or PRIMARY) with a text, as another
    program would, and answers requests for it while the block runs."""

    def __init__(self, session, selection, text):
        self.session, self.selection, self.text = session, selection, text
        self.stop = threading.Event()
        self.ready = threading.Event()

    def __enter__(self):
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        if not self.ready.wait(5):
            raise Failure(f"could not take the {self.selection} selection")
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(5)

    def _serve(self):
        from Xlib import X, Xatom, display, protocol
        connection = display.Display(self.session.server.display)
        window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        selection = connection.intern_atom(self.selection)
        targets = connection.intern_atom("TARGETS")
        utf8 = connection.intern_atom("UTF8_STRING")
        window.set_selection_owner(selection, X.CurrentTime)
        connection.sync()
        self.ready.set()
        while not self.stop.is_set():
            while connection.pending_events():
                event = connection.next_event()
                if event.type != X.SelectionRequest:
                    continue
                answer = event.property
                if event.target == targets:
                    event.requestor.change_property(event.property, Xatom.ATOM, 32,
                                                    [targets, utf8, Xatom.STRING])
                elif event.target in (utf8, Xatom.STRING):
                    event.requestor.change_property(event.property, event.target, 8,
                                                    self.text.encode())
                else:
                    answer = X.NONE
                notify = protocol.event.SelectionNotify(
                    time=event.time, requestor=event.requestor, selection=event.selection,
                    target=event.target, property=answer)
                event.requestor.send_event(notify)
                connection.flush()
            time.sleep(0.01)
        connection.close()


def read_selection(session, name, timeout=5):
    """The text another program gets when it asks for an X selection."""
    from Xlib import X, display
    connection = display.Display(session.server.display)
    window = connection.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    selection = connection.intern_atom(name)
    utf8 = connection.intern_atom("UTF8_STRING")
    target = connection.intern_atom("TARNSHELL_TEST")
    window.convert_selection(selection, utf8, target, X.CurrentTime)
    connection.flush()
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            while connection.pending_events():
                event = connection.next_event()
                if event.type == X.SelectionNotify:
                    if event.property == X.NONE:
                        return None
                    value = window.get_full_property(target, X.AnyPropertyType)
                    return value.value.decode() if value else ""
            time.sleep(0.01)
        raise Failure(f"no answer for the {name} selection")
    finally:
        connection.close()


class BellCounter:
    """Counts the X bells any client rings (core Bell requests, seen through
    the RECORD extension) while the block runs."""

    BELL = 104

    def __init__(self, session):
        self.session = session
        self.count = 0
        self.lock = threading.Lock()

    def __enter__(self):
        from Xlib import display
        from Xlib.ext import record
        self.control = display.Display(self.session.server.display)
        self.recording = display.Display(self.session.server.display)
        if not self.recording.has_extension("RECORD"):
            raise Failure("the X server has no RECORD extension")
        self.context = self.control.record_create_context(0, [record.AllClients], [{
            "core_requests": (self.BELL, self.BELL), "core_replies": (0, 0),
            "ext_requests": (0, 0, 0, 0), "ext_replies": (0, 0, 0, 0),
            "delivered_events": (0, 0), "device_events": (0, 0), "errors": (0, 0),
            "client_started": False, "client_died": False}])
        self.control.sync()
        self.thread = threading.Thread(target=self._record, daemon=True)
        self.thread.start()
        # The context is live once the server has answered its enabling.
        time.sleep(0.3)
        return self

    def _record(self):
        from Xlib.ext import record

        def heard(reply):
            if reply.category == record.FromClient:
                with self.lock:
                    # Each Bell request is 4 bytes long.
                    self.count += len(reply.data) // 4

        self.recording.record_enable_context(self.context, heard)

    def rung(self):
        with self.lock:
            return self.count

    def __exit__(self, *exc):
        self.control.record_disable_context(self.context)
        self.control.sync()
        self.thread.join(5)
        self.control.record_free_context(self.context)
        self.control.close()
        self.recording.close()
