#!/usr/bin/env python3
"""The layers check on a small tree of its own: an allowed include passes, a
back-edge is named with its file and line, and a folder missing from the
layers file is refused."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]


# Every tree goes in one scratch folder, removed when the test ends.
SCRATCH = tempfile.mkdtemp(prefix="kb_layers_")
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


LAYERS = "platform/core:\nplatform/scene: platform/core\ngame: platform\n"
failures = []

code, out = run(tree({"layers.txt": LAYERS,
                      "platform/core/math.h": "#pragma once\n",
                      "platform/scene/scene.h": '#include "platform/core/math.h"\n#include <vector>\n',
                      "game/a.cpp": '#include "platform/scene/scene.h"\n#include "game/b.h"\n#include "missing/x.h"\n',
                      "game/b.h": "#pragma once\n"}))
if code != 0:
    failures.append(f"allowed includes refused: {out}")

code, out = run(tree({"layers.txt": LAYERS,
                      "platform/core/math.h": "#pragma once\n",
                      "platform/scene/scene.h": '// scene\n\n#include "game/keys.h"\n',
                      "game/keys.h": "#pragma once\n"}))
if code != 1 or 'platform/scene/scene.h:3: includes "game/keys.h"' not in out:
    failures.append(f"back-edge not named: rc={code} {out}")

code, out = run(tree({"layers.txt": LAYERS,
                      "stray/x.cpp": "int x;\n"}))
if code != 1 or "stray/x.cpp: its folder is not placed" not in out:
    failures.append(f"unplaced folder passed: rc={code} {out}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
