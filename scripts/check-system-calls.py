#!/usr/bin/env python3
"""Holds the game and its engine layer to the platform seam: no call or header that
only Linux (or a Linux desktop) has, outside the seam's Linux files.

Usage: check-system-calls.py [ROOT]   (ROOT defaults to the repository this script is in)

What differs per operating system sits behind one small header per concern, each
system's implementation in files named for it (platform/device/open_url_linux.cpp,
folders_linux.cpp, memory_linux.cpp, java_vm_linux.cpp, platform/render/
gl_context_linux.cpp, platform/core/asset_source_linux.cpp). Every other source file
of the runtime (platform/, common/, traffic/, ai_vehicle/, world/, ads/, crosspromo/,
game/, app/) may not include a POSIX or Linux header (unistd.h, fcntl.h, sys/*.h,
dlfcn.h, spawn.h, poll.h, linux/*.h, ...) nor call what a Linux desktop alone offers
(posix_spawn, fork, exec*, waitpid, dlopen, dlsym, madvise, mmap, sysconf, environ,
renameat2, getenv("HOME"), getenv("XDG_..."), /proc/ and /usr/ paths, xdg-open and its kin). tests/, bench/,
tools/ and fuzz/ run on the build machine only and are not checked. Comments are not
read.

A few files keep POSIX calls that Android's C library offers as well (and the file
layer one rename of Linux's, with a fallback); ALLOWED below names each with what it
may use and why. An allowance that is no longer used is an
error too, so the list stays true. A breach is printed as FILE:LINE with what it is,
and the exit status is 1.
"""
import argparse
import os
import re
import sys

CHECKED = ("platform", "common", "traffic", "ai_vehicle", "world", "ads", "crosspromo", "game", "app")
SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl")
SKIP_DIRS = {".git", "build", "node_modules"}
SEAM_FILE = re.compile(r"_linux\.(c|cc|cpp|h|hpp)$")

# Each rule: a name (what an allowance names) and the pattern that finds it in code.
HEADER = re.compile(r"^\s*#\s*include\s*<((?:unistd|fcntl|dlfcn|spawn|poll|pwd|grp|dirent|termios|execinfo|link|"
                    r"elf|syslog|glob|wordexp|sched|pthread|semaphore|mqueue|ucontext)\.h|"
                    r"(?:sys|linux|asm|arpa|netinet|X11|wayland-[a-z-]+)/[A-Za-z0-9_./-]+)>")
CALLS = [
    ("posix_spawn", re.compile(r"\bposix_spawnp?\b")),
    ("fork", re.compile(r"\b(?:v?fork)\s*\(")),
    ("exec", re.compile(r"\bexec(?:l|lp|le|v|vp|vpe|ve)\s*\(")),
    ("waitpid", re.compile(r"\bwait(?:pid|id|3|4)\s*\(")),
    ("dlopen", re.compile(r"\bdl(?:open|sym|close|error)\s*\(")),
    ("madvise", re.compile(r"\bmadvise\s*\(|\bMADV_[A-Z]+")),
    ("mmap", re.compile(r"\bm(?:un)?map\s*\(")),
    ("sysconf", re.compile(r"\bsysconf\s*\(|\b_SC_[A-Z0-9_]+")),
    ("environ", re.compile(r"\bextern\s+char\s*\*\*\s*environ\b")),
    ("renameat2", re.compile(r"\brenameat2\s*\(")),
    ("getenv HOME", re.compile(r"\bgetenv\s*\(\s*\"HOME\"")),
    ("getenv XDG", re.compile(r"\bgetenv\s*\(\s*\"XDG_")),
    ("xdg tools", re.compile(r"\"xdg-(?:open|user-dir|email|mime|settings)")),
    ("/proc", re.compile(r"\"/proc/")),
    ("/usr path", re.compile(r"\"/usr/")),
]

# File -> {rule: why}. A header allowance is written "<name.h>".
ALLOWED = {
    "platform/core/files.cpp": {
        "<fcntl.h>": "the one file API opens with O_NOFOLLOW/O_NONBLOCK/O_EXCL, which Android's C library has too",
        "<sys/stat.h>": "fstat/lstat to take regular files only; in Android's C library too",
        "<unistd.h>": "read, write, fsync, link, unlink; in Android's C library too",
        "renameat2": "Linux's no-replace rename for Existing::Keep, with a link-and-unlink fallback where the "
                     "system refuses it; Android's C library has it from API 30 (docs/android.md)",
    },
    "platform/core/log.cpp": {
        "<fcntl.h>": "the log file is opened no-follow for appending; in Android's C library too",
        "<sys/stat.h>": "a log that is no regular file is refused; in Android's C library too",
        "<unistd.h>": "close of the log's descriptor; in Android's C library too",
    },
    "platform/storage/prefs.cpp": {
        "<unistd.h>": "access(W_OK) tells a store that can only be read; in Android's C library too",
    },
    "app/app.cpp": {
        "<poll.h>": "the desktop program's console on standard input, read without blocking; an Android "
                    "build starts from SDL_main with no console (docs/android.md)",
        "<unistd.h>": "isatty and read of the desktop program's console on standard input",
    },
}


def code_lines(text):
    """The file's lines with comments blanked (string literals kept), numbered from 1."""
    out, i, n, in_block = [], 0, len(text), False
    line = []
    while i < n:
        c = text[i]
        if in_block:
            if text.startswith("*/", i):
                in_block = False
                i += 2
                continue
            if c == "\n":
                out.append("".join(line))
                line = []
            i += 1
            continue
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            in_block = True
            i += 2
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            line.append(text[i:j + 1])
            i = j + 1
            continue
        if c == "\n":
            out.append("".join(line))
            line = []
        else:
            line.append(c)
        i += 1
    out.append("".join(line))
    return list(enumerate(out, 1))


def source_files(root):
    for top in CHECKED:
        for here, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build-"))
            for name in sorted(files):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(here, name), root).replace(os.sep, "/")


def check(root):
    problems, used = [], set()
    for rel in source_files(root):
        if SEAM_FILE.search(rel):
            continue
        allowed = ALLOWED.get(rel, {})
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            lines = code_lines(f.read())
        for number, line in lines:
            found = []
            m = HEADER.match(line)
            if m:
                found.append(("<" + m.group(1) + ">", "includes <" + m.group(1) + ">"))
            for name, pattern in CALLS:
                if pattern.search(line):
                    found.append((name, "calls " + name))
            for rule, what in found:
                if rule in allowed:
                    used.add((rel, rule))
                    continue
                problems.append(f"{rel}:{number}: {what}, which only Linux has: move it behind the platform "
                                f"seam (a *_linux.cpp file) or allow it in scripts/check-system-calls.py with why")
    for rel, rules in sorted(ALLOWED.items()):
        for rule in rules:
            if (rel, rule) not in used and os.path.exists(os.path.join(root, rel)):
                problems.append(f"{rel}: allowed {rule} but no longer uses it: drop the allowance")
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
        print(f"{len(problems)} call(s) or header(s) outside the platform seam")
        return 1
    print("no Linux-only call outside the platform seam's Linux files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
