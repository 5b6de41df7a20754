#!/usr/bin/env python3
"""The headers each layer may include: an allow-list, so that a new host
header anywhere outside platform/ fails CI until someone decides it belongs.

Layers, from the bottom: common (value types), platform (the host behind the
console, DOS and Windows interfaces), core (what every command uses of the
shell), commands, shell. A layer includes its own headers and those of the
layers below it; above platform only the platform's interface headers.

Inside platform/ each subsystem folder has a rule of its own (SUBSYSTEMS):
the other subsystems it may use and the single headers it may take from
the others. What a lower subsystem needs of a higher one is handed down to
it at start-up through an interface of its own, never included.
"""

import pathlib
import re
import sys

# Standard headers that reach nothing of the host: containers, strings,
# algorithms, utilities and numeric formatting. Not here on purpose:
# <filesystem>, <fstream>, <iostream>, <cstdio>, <cstdlib>, <csignal>,
# <thread>, <chrono>, <ctime> (the session clock is the platform's).
PURE_STANDARD = {
    "algorithm", "array", "bitset", "cctype", "charconv", "cstddef", "cstdint",
    "cstring", "deque", "functional", "initializer_list", "iterator", "limits",
    "list", "map", "memory", "numeric", "optional", "set", "span", "string",
    "string_view", "tuple", "type_traits", "unordered_map", "unordered_set",
    "utility", "variant", "vector",
}

PLATFORM_INTERFACES = {"platform/console.h", "platform/dos.h", "platform/windows.h"}

# Per layer: project header folders it may include, single project headers it
# may include, and whether any system header is allowed.
LAYERS = {
    "common": ({"common"}, set(), False),
    "core": ({"common", "core"}, PLATFORM_INTERFACES, False),
    "commands": ({"common", "core", "commands"}, PLATFORM_INTERFACES, False),
    "shell": ({"common", "core", "commands", "shell"}, PLATFORM_INTERFACES, False),
    # The platform may include the host; never the layers above it.
    "platform": ({"common", "platform", "resources"}, set(), True),
}

# Per subsystem of platform/: the subsystems whose headers it may include,
# and single headers of the platform's root or of other subsystems. Every
# one may include common/ and its own folder; the root of platform/ (the
# interfaces' glue and the start-up that wires the subsystems) may use all.
SUBSYSTEMS = {
    # The host helpers every other subsystem shares.
    "posix": (set(), set()),
    "console": ({"posix"}, {"platform/console.h"}),
    "dos": ({"posix"}, {"platform/dos.h"}),
    # Lookup and argument translation go through the DOS services; what a
    # program's start takes and gives back is of the Windows interface.
    "programs": ({"posix", "dos"}, {"platform/dos.h", "platform/windows.h"}),
    # The window draws a program's screen through the display interface.
    "window": ({"posix", "console"},
               {"platform/programs/program_display.h", "platform/programs/program_screen.h"}),
    # The Windows stand-ins sit on top of the rest.
    "windows": ({"posix", "console", "dos", "programs"},
                {"platform/console.h", "platform/dos.h", "platform/windows.h", "platform/host.h",
                 "resources/prompt_icon.xpm"}),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def check(root: pathlib.Path) -> list[str]:
    problems = []
    for layer, (folders, headers, host_allowed) in LAYERS.items():
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in {".h", ".cpp", ".xpm"}:
                continue
            for number, line in enumerate(source.read_text().splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, name = match.groups()
                where = f"{source.relative_to(root)}:{number}: {name}"
                if kind == '"':
                    top = name.split("/", 1)[0]
                    if "/" not in name or (top not in folders and name not in headers):
                        problems.append(f"{where}: {layer}/ may not include this project header")
                elif not host_allowed and name not in PURE_STANDARD:
                    problems.append(f"{where}: {layer}/ may not include this system header")
    return problems


def check_subsystems(root: pathlib.Path) -> list[str]:
    problems = []
    platform = root / "platform"
    folders = {entry.name for entry in platform.iterdir() if entry.is_dir()}
    for unruled in sorted(folders - SUBSYSTEMS.keys()):
        problems.append(f"platform/{unruled}/: no rule in SUBSYSTEMS says what it may include")
    for subsystem, (others, headers) in SUBSYSTEMS.items():
        for source in sorted((platform / subsystem).rglob("*")):
            if source.suffix not in {".h", ".cpp"}:
                continue
            for number, line in enumerate(source.read_text().splitlines(), 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) != '"':
                    continue
                name = match.group(2)
                parts = name.split("/")
                if parts[0] == "common" or name in headers:
                    continue
                if parts[0] == "platform" and len(parts) > 2 and parts[1] in others | {subsystem}:
                    continue
                where = f"{source.relative_to(root)}:{number}: {name}"
                problems.append(f"{where}: platform/{subsystem}/ may not include this header")
    return problems


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    problems = check(root) + check_subsystems(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
