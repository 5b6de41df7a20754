#!/usr/bin/env python3
"""The headers each layer may include: an allow-list, so that a new host
header anywhere outside platform/ fails CI until someone decides it belongs.

Layers, from the bottom: common (value types), platform (the host behind the
console, DOS and Windows interfaces), core (what every command uses of the
shell), commands, shell. A layer includes its own headers and those of the
layers below it; above platform only the platform's interface headers.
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


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
