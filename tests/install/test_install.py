#!/usr/bin/env python3
"""The installed tree: an install staged with DESTDIR lays out exactly the
files a user and the Debian package get, the documents pass their linters,
the installed binary answers --version and runs a headless session, and the
uninstall script takes everything away again.

    test_install.py BUILD_DIR VERSION CMAKE

It installs the build's `tarnshell` component, whose manifest is its own: a
real install's install_manifest.txt, which `make uninstall` reads, stays."""

import gzip
import os
import struct
import subprocess
import sys
import tempfile
import zlib

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICON_SIZES = [16, 32, 48, 64, 128, 256]
EXPECTED = {
    "usr/bin/tarnshell",
    "usr/share/man/man1/tarnshell.1.gz",
    "usr/share/applications/tarnshell.desktop",
    "usr/share/applications/tarnshell-window.desktop",
    "usr/share/doc/tarnshell/copyright",
    "usr/share/doc/tarnshell/changelog.gz",
} | {f"usr/share/icons/hicolor/{size}x{size}/apps/tarnshell.png" for size in ICON_SIZES}


class Failure(Exception):
    pass


def files_under(root):
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def png_facts(path):
    """Width, height, colour type and the top-left pixel's alpha of an 8-bit
    RGBA PNG. The first pixel of the first row is stored unfiltered whatever
    the row's filter, as its left and upper neighbours count as zero."""
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    compressed = b""
    position = 8
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        if kind == b"IDAT":
            compressed += data[position + 8:position + 8 + length]
        position += 12 + length
    pixels = zlib.decompress(compressed)
    alpha = pixels[4] if depth == 8 and colour == 6 else None
    return width, height, colour, alpha


def lint(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0 or result.stdout or result.stderr:
        raise Failure(f"{' '.join(command)}: exit {result.returncode}\n"
                      f"{result.stdout}{result.stderr}")


def check_tree(stage, version):
    found = files_under(stage)
    if found != EXPECTED:
        raise Failure(f"installed files differ: missing {sorted(EXPECTED - found)}, "
                      f"unexpected {sorted(found - EXPECTED)}")
    binary = os.path.join(stage, "usr/bin/tarnshell")
    if not os.access(binary, os.X_OK):
        raise Failure("usr/bin/tarnshell is not executable")

    for size in ICON_SIZES:
        facts = png_facts(os.path.join(stage, f"usr/share/icons/hicolor/{size}x{size}/apps/"
                                       "tarnshell.png"))
        # The theme finds an icon by its directory; the image's corner is the
        # source's transparent background.
        if facts != (size, size, 6, 0):
            raise Failure(f"{size}x{size} icon: width, height, colour type and corner "
                          f"alpha are {facts}, expected ({size}, {size}, 6, 0)")

    # Compressed without a time stamp (gzip -n), so builds are repeatable.
    for name in ["usr/share/man/man1/tarnshell.1.gz", "usr/share/doc/tarnshell/changelog.gz"]:
        with open(os.path.join(stage, name), "rb") as handle:
            header = handle.read(10)
        if header[4:8] != b"\0\0\0\0" or header[3] & 0x08:
            raise Failure(f"{name} carries a time stamp or a file name")
    with gzip.open(os.path.join(stage, "usr/share/man/man1/tarnshell.1.gz"), "rb") as handle:
        man_page = handle.read()
    with open(os.path.join(SOURCE, "doc/tarnshell.1"), "rb") as handle:
        if handle.read() != man_page:
            raise Failure("the installed man page is not doc/tarnshell.1")
    with gzip.open(os.path.join(stage, "usr/share/doc/tarnshell/changelog.gz"), "rt") as handle:
        if not handle.readline().startswith(f"tarnshell ({version}) "):
            raise Failure(f"the changelog's newest entry is not version {version}")

    lint(["mandoc", "-Tlint", os.path.join(stage, "usr/share/man/man1/tarnshell.1.gz")])
    # Each entry must name what was installed beside it; the window's opens
    # no terminal and asks for the window.
    for name, wanted in (
            ("tarnshell.desktop", {"Exec": "tarnshell", "Icon": "tarnshell", "Terminal": "true"}),
            ("tarnshell-window.desktop", {"Exec": "env TARNSHELL_FRONTEND=window tarnshell",
                                          "Icon": "tarnshell", "Terminal": "false"})):
        desktop = os.path.join(stage, "usr/share/applications", name)
        lint(["desktop-file-validate", desktop])
        with open(desktop, encoding="utf-8") as handle:
            entry = dict(line.rstrip("\n").split("=", 1) for line in handle if "=" in line)
        if {key: entry.get(key) for key in wanted} != wanted:
            raise Failure(f"desktop entry {name}: {entry}")


def check_installed_binary(stage, version):
    binary = os.path.join(stage, "usr/bin/tarnshell")
    result = subprocess.run([binary, "--version"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=30)
    if (result.returncode, result.stdout, result.stderr) != (0, f"tarnshell {version}\n", ""):
        raise Failure(f"--version: exit {result.returncode}, stdout {result.stdout!r}, "
                      f"stderr {result.stderr!r}")
    session = subprocess.run([sys.executable, os.path.join(SOURCE, "tests/e2e/run_session.py"),
                              binary, os.path.join(SOURCE, "tests/install/installed_binary.session")],
                             capture_output=True, text=True, timeout=120)
    if session.returncode != 0:
        raise Failure(f"headless session of the installed binary:\n{session.stdout}"
                      f"{session.stderr}")


def uninstall(cmake, manifest, stage):
    result = subprocess.run([cmake, f"-DMANIFEST={manifest}", "-P",
                             os.path.join(SOURCE, "cmake/Uninstall.cmake")],
                            env=dict(os.environ, DESTDIR=stage), capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"uninstall failed:\n{result.stdout}{result.stderr}")


def check_uninstall(cmake, manifest, stage):
    # Something of another program in a shared directory must survive.
    neighbour = os.path.join(stage, "usr/share/applications/other.desktop")
    with open(neighbour, "w", encoding="utf-8") as handle:
        handle.write("[Desktop Entry]\n")
    uninstall(cmake, manifest, stage)
    left = files_under(stage)
    if left != {"usr/share/applications/other.desktop"}:
        raise Failure(f"left after uninstall: {sorted(left)}")
    if os.path.exists(os.path.join(stage, "usr/share/doc/tarnshell")):
        raise Failure("usr/share/doc/tarnshell is left after uninstall")
    # A second run finds nothing to do and is no failure.
    uninstall(cmake, manifest, stage)


def main():
    if len(sys.argv) != 4:
        print("usage: test_install.py BUILD_DIR VERSION CMAKE", file=sys.stderr)
        return 2
    build, version, cmake = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory(prefix="tarnshell-stage-") as stage:
        result = subprocess.run([cmake, "--install", build, "--prefix", "/usr",
                                 "--component", "tarnshell"],
                                env=dict(os.environ, DESTDIR=stage), capture_output=True,
                                text=True)
        try:
            if result.returncode != 0:
                raise Failure(f"install failed:\n{result.stdout}{result.stderr}")
            check_tree(stage, version)
            check_installed_binary(stage, version)
            check_uninstall(cmake, os.path.join(build, "install_manifest_tarnshell.txt"), stage)
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print("install: the staged tree, its binary and the uninstall passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
