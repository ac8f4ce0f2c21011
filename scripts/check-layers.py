#!/usr/bin/env python3
"""Keeps the layers of src/: a file includes headers of its own library and of the
libraries below it only, and no two files depend on each other.

  scripts/check-layers.py          checks the tree, prints each fault, exits 1 on any
  scripts/check-layers.py --graph  prints the library graph the includes draw

A library is a folder of src/ (a module's Ui/ folder belongs to the UI library, above every
core library). LAYERS below lists, bottom up, each library with the libraries it builds on
directly; what those build on is allowed too.
"""
import os
import re
import sys

LAYERS = [
    ("Bytes", []),
    ("Base", ["Bytes"]),
    ("Records", ["Base"]),
    ("DeviceLink", ["Base"]),
    ("VirtualScanner", ["Bytes"]),
    ("SimLink", ["DeviceLink", "VirtualScanner"]),
    ("Scanner", ["DeviceLink"]),
    ("Imaging", ["Scanner"]),
    ("Firmware", ["Scanner"]),
    ("Calibration", ["Imaging"]),
    ("Diagnostics", ["Calibration"]),
    ("Shell", ["Diagnostics", "Firmware", "SimLink", "Records"]),
    # the UI library: the dialog layer, the templates, then each module's dialogs
    ("Platform/Ui", ["DeviceLink"]),
    ("Resources", ["Platform/Ui"]),
    ("Firmware/Ui", ["Firmware", "Resources", "Records"]),
    ("Calibration/Ui", ["Calibration", "Resources", "Records"]),
    ("Imaging/Ui", ["Imaging", "Calibration/Ui"]),
    ("Diagnostics/Ui", ["Diagnostics", "Calibration/Ui", "Imaging/Ui"]),
    ("Shell/Ui", ["Shell", "Diagnostics/Ui", "Firmware/Ui"]),
]

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SRC = os.path.join(ROOT, "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def closure():
    direct = dict(LAYERS)
    allowed = {}
    for name, _ in LAYERS:
        seen, todo = {name}, list(direct[name])
        while todo:
            lib = todo.pop()
            if lib not in seen:
                seen.add(lib)
                todo.extend(direct[lib])
        allowed[name] = seen
    return allowed


def library_of(path):
    """The library of a path relative to src/, or None for a file outside every library."""
    parts = path.split("/")
    if len(parts) >= 3 and parts[1] == "Ui":
        return parts[0] + "/Ui"
    if parts[0] == "Platform" and len(parts) >= 2 and parts[1] == "Ui":
        return "Platform/Ui"
    return parts[0] if len(parts) >= 2 else None


def sources():
    for base, _, files in os.walk(SRC):
        for f in sorted(files):
            if f.endswith((".h", ".cpp", ".h.in")):
                yield os.path.relpath(os.path.join(base, f), SRC)


def main():
    allowed = closure()
    known = dict(LAYERS)
    faults = []
    edges = {}
    deps = {}  # file stem -> stems it includes (a .h and its .cpp are one unit)
    for path in sources():
        lib = library_of(path)
        if lib not in known:
            faults.append(f"src/{path}: folder is no library of scripts/check-layers.py")
            continue
        text = open(os.path.join(SRC, path), encoding="utf-8").read()
        stem = re.sub(r"\.(h|cpp|h\.in)$", "", path)
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            header = m.group(1)
            if not os.path.exists(os.path.join(SRC, header)):
                continue  # generated (Version.h) or local to the folder
            target = library_of(header)
            edges.setdefault(lib, set()).add(target)
            deps.setdefault(stem, set()).add(re.sub(r"\.h$", "", header))
            if target not in allowed[lib]:
                faults.append(f"src/{path}:{number}: {lib} includes {header} of {target}, a library above it")
    for a, targets in sorted(deps.items()):
        for b in sorted(targets):
            if a < b and a in deps.get(b, ()):
                faults.append(f"src/{a} and src/{b} include each other")
    if "--graph" in sys.argv:
        for lib, _ in LAYERS:
            print(f"{lib:16} -> {', '.join(sorted(t for t in edges.get(lib, ()) if t != lib))}")
        return 0
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers (scripts/check-layers.py)")
        return 1
    print("layers: every include goes to its own library or one below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
