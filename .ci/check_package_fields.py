#!/usr/bin/env python3
"""Checks a built Debian package's Depends and Recommends against the
libraries its program opens at run time.

Usage: check_package_fields.py PACKAGE.deb

The program opens some libraries with dlopen, which dpkg-shlibdeps cannot
see: their names are in the binary as text (lib*.so.N). Each must belong to
a package the control file names, in Depends where the program needs it
for what it always does, else in Recommends; every other name must be one
looked up only where a library has it loaded already (NOT_DEPENDED_ON).
The packages come from the installed system (ldconfig, dpkg -S), so the
libraries must be installed where this runs, as make deps installs them.
"""

import os
import re
import subprocess
import sys
import tempfile

# Needed wherever the program starts a program: without it no lines are
# kept. The fallback font of the window is a dependency as well.
DEPENDED_ON = {"libvterm.so.0"}
REQUIRED_DEPENDS = {"fonts-dejavu-core"}
# Asked for only when another library has it loaded already.
NOT_DEPENDED_ON = {"libasound.so.2"}


def field(package, name):
    result = subprocess.run(["dpkg-deb", "-f", package, name], capture_output=True, text=True,
                            check=True)
    # "a (>= 1), b | c" -> {"a", "b", "c"}
    names = set()
    for alternative in re.split(r"[,|]", result.stdout):
        word = alternative.strip().split(" ")[0].split(":")[0]
        if word:
            names.add(word)
    return names


def opened_libraries(package):
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
        with open(os.path.join(root, "usr", "bin", "tarnshell"), "rb") as handle:
            binary = handle.read()
    return {name.decode() for name in re.findall(rb"lib[A-Za-z0-9_+.-]+\.so\.[0-9]+",
                                                 binary)}


def owning_package(soname):
    listing = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True,
                             check=True).stdout
    for line in listing.splitlines():
        parts = line.strip().split(" => ")
        if len(parts) == 2 and parts[0].split(" ")[0] == soname:
            result = subprocess.run(["dpkg", "-S", os.path.realpath(parts[1])],
                                    capture_output=True, text=True)
            if result.returncode == 0:
                return result.stdout.split(":")[0]
            result = subprocess.run(["dpkg", "-S", parts[1]], capture_output=True, text=True)
            if result.returncode == 0:
                return result.stdout.split(":")[0]
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    package = sys.argv[1]
    depends = field(package, "Depends")
    recommends = field(package, "Recommends")
    faults = []
    for name in sorted(REQUIRED_DEPENDS - depends):
        faults.append(f"Depends lacks {name}")
    opened = opened_libraries(package)
    if not opened:
        faults.append("the program names no library it opens: the check reads nothing")
    for soname in sorted(opened - NOT_DEPENDED_ON):
        owner = owning_package(soname)
        if owner is None:
            faults.append(f"{soname}: no installed package holds it")
        elif soname in DEPENDED_ON and owner not in depends:
            faults.append(f"{soname}: {owner} is not in Depends")
        elif owner not in depends and owner not in recommends:
            faults.append(f"{soname}: {owner} is neither in Depends nor in Recommends")
        else:
            print(f"{soname}: {owner}")
    for fault in faults:
        print(f"package fields: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
