#!/usr/bin/env python3
"""The system-calls check on small trees of its own: the seam's Linux files and comments
pass, a Linux-only header or call elsewhere is named with its file and line, and an
allowance no longer used is refused."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]


# Every tree goes in one scratch folder, removed when the test ends.
SCRATCH = tempfile.mkdtemp(prefix="kb_syscalls_")
atexit.register(shutil.rmtree, SCRATCH, True)


def tree(files):
    root = tempfile.mkdtemp(dir=SCRATCH)
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return p.returncode, p.stdout


failures = []

code, out = run(tree({
    "platform/device/open_url_linux.cpp": '#include <spawn.h>\n#include <sys/wait.h>\nint f() { return posix_spawnp(0, "xdg-open", 0, 0, 0, 0); }\n',
    "platform/device/device.cpp": '// opens with xdg-open; getenv("HOME") is read in folders_linux.cpp\n'
                                  '/* no madvise( here */\n#include <string>\nvoid wait_for(int);\n',
    "tests/device/device_test.cpp": "#include <unistd.h>\n",
    "platform/storage/prefs.cpp": "#include <unistd.h>\nint w() { return access(\"x\", W_OK); }\n"}))
if code != 0:
    failures.append(f"seam files, comments or tests refused: rc={code} {out}")

code, out = run(tree({
    "game/a.cpp": '#include <string>\n\nconst char* h = std::getenv("HOME");\n',
    "platform/render/b.cpp": "#include <dlfcn.h>\n",
    "crosspromo/c.cpp": "#include <string>\n#include <sys/stat.h>\n",
    "traffic/d.cpp": "void f(void* p) { madvise(p, 4096, MADV_HUGEPAGE); }\n"}))
for expected in ("game/a.cpp:3: calls getenv HOME", "platform/render/b.cpp:1: includes <dlfcn.h>",
                 "crosspromo/c.cpp:2: includes <sys/stat.h>", "traffic/d.cpp:1: calls madvise"):
    if code != 1 or expected not in out:
        failures.append(f"not named: {expected}: rc={code} {out}")

code, out = run(tree({"platform/storage/prefs.cpp": "#include <string>\n"}))
if code != 1 or "platform/storage/prefs.cpp: allowed <unistd.h> but no longer uses it" not in out:
    failures.append(f"stale allowance passed: rc={code} {out}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
