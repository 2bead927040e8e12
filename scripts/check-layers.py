#!/usr/bin/env python3
"""Holds the includes of the code against layers.txt.

Usage: check-layers.py [ROOT]   (ROOT defaults to the repository this script is in)

Every `#include "path"` that names a file of the repository is checked: the
including file's folder must list the included file's folder in layers.txt.
A forbidden include is printed as FILE:LINE with the rule it breaks, and the
exit status is 1. A source file in a folder the layers file does not know is
an error too, so a new folder must be placed before its code can land.
"""
import argparse
import os
import re
import sys

SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl")
SKIP_DIRS = {".git", "build", "node_modules"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_layers(path):
    rules = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                raise SystemExit(f"{path}:{number}: expected 'folder: allowed folders'")
            folder, allowed = line.split(":", 1)
            rules[folder.strip().strip("/")] = allowed.split()
    return rules


def owner(rel, rules):
    """The longest folder of the rules that contains rel, or None."""
    best = None
    for folder in rules:
        if rel == folder or rel.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def covers(name, rel):
    return rel == name or rel.startswith(name + "/")


def source_files(root):
    for here, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build-"))
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(here, name), root).replace(os.sep, "/")


def check(root):
    rules = read_layers(os.path.join(root, "layers.txt"))
    problems = []
    for rel in source_files(root):
        folder = owner(rel, rules)
        top_level = "/" not in rel
        if folder is None:
            if not top_level:
                problems.append(f"{rel}: its folder is not placed in layers.txt")
            continue
        allowed = rules[folder]
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                # Includes are written from the repository's root; a name next to the
                # file is the file's own folder.
                if not os.path.isfile(os.path.join(root, target)):
                    continue
                if covers(folder, target) or any(covers(a, target) for a in allowed):
                    continue
                target_folder = owner(target, rules) or os.path.dirname(target)
                problems.append(f"{rel}:{number}: includes \"{target}\": {folder}/ may not include "
                                f"{target_folder}/ (layers.txt)")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    help="the repository to check (default: the one this script is in)")
    root = ap.parse_args().root
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) against layers.txt")
        return 1
    print("includes hold to layers.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
