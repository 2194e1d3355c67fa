#!/usr/bin/env python3
"""The tree in floors: every #include of a source file against the table below.

A folder includes its own files and what its row allows; a floor never includes a floor above
it. Bare names ("stow.h") are the public headers of their folders (PUBLIC_HEADERS). Tests,
benchmarks, fuzz targets, examples and the package's consumers are outside the floors and may
include anything.

    check_floors.py SOURCE_DIR
prints each include against the table as FILE:LINE: INCLUDE (why) and exits 1 when there is one.
"""
import pathlib
import re
import sys

# floor, folder, what it may include besides itself (folders or files, by path from the root).
GROUND = ["platform/"]
PURE = GROUND
FACE = GROUND + ["audio/", "xlsbiff/", "stow/include/", "sdk/include/ORVMSG_VAVU.h",
                 "sdk/devaids/ORVDevAids.h"]
FLOORS = [
    (1, "platform/", []),
    (2, "audio/", PURE),
    (2, "xlsbiff/", PURE),
    (2, "stow/", PURE),
    (3, "sdk/", GROUND + ["audio/", "xlsbiff/", "stow/"]),
    # The server speaks the protocol itself: its records and the framing under them.
    (4, "server/", FACE + ["sdk/protocol/", "sdk/hvtl/"]),
    (4, "tools/", FACE),
    (4, "webobject/", FACE),
    (4, "gridcontrol/", FACE),
]

# Headers included by their bare name, through the include folders their targets publish.
PUBLIC_HEADERS = {
    "ORVMSG_VAVU.h": "sdk/include/ORVMSG_VAVU.h",
    "ORVDevAids.h": "sdk/devaids/ORVDevAids.h",
    "stow.h": "stow/include/stow.h",
}

SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp|in)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def row_of(path):
    for floor, folder, allowed in FLOORS:
        if path.startswith(folder):
            return floor, folder, allowed
    return None


def resolve(root, source, name):
    """The include as a path from the root, or None when it is no file of the tree."""
    if name in PUBLIC_HEADERS:
        return PUBLIC_HEADERS[name]
    if (root / name).is_file():
        return name
    beside = (root / source).parent / name
    if beside.is_file():
        return beside.resolve().relative_to(root.resolve()).as_posix()
    return None


def main(root):
    root = pathlib.Path(root)
    faults = []
    for floor, folder, allowed in FLOORS:
        for file in sorted((root / folder).rglob("*")):
            rel = file.relative_to(root).as_posix()
            if not file.is_file() or not SOURCE.search(rel):
                continue
            for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(root, rel, match.group(1))
                if target is None or target.startswith(folder):
                    continue
                if any(target == a or (a.endswith("/") and target.startswith(a)) for a in allowed):
                    continue
                other = row_of(target)
                why = (f"floor {floor} reaching floor {other[0]} ({other[1]})" if other and
                       other[0] > floor else f"{folder} may not use {target}")
                faults.append(f"{rel}:{number}: {match.group(1)} ({why})")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the floors (tests/layout/check_floors.py)")
        return 1
    print("every include keeps to its floor")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
