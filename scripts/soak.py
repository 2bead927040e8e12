#!/usr/bin/env python3
"""Soak: random console input over every scene for a while, memory sampled.

    scripts/soak.py --binary build/release/app/kerbside --minutes 10 [--seed 1]

Runs the game headless with its console on standard input and feeds it random
commands, one at a time, each answered before the next: scene loads (every
scene of assets/scenes and the samples), frames and seconds, keys, axes, clicks
and calls on paths and methods found in the scene files, field and get reads,
store writes and reads, and malformed lines. The program's resident memory is
sampled every few seconds. Prints one JSON line of figures; exits 1 when the
program dies or stops answering (the commands sent are kept in the log file
named by --log, so the run can be replayed with --script).
"""
import argparse
import json
import os
import random
import re
import select
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "assets")


def scene_names():
    names = []
    for d, prefix in ((os.path.join(ASSETS, "scenes"), ""), (os.path.join(ASSETS, "samples"), "")):
        if os.path.isdir(d):
            for f in sorted(os.listdir(d)):
                if f.endswith(".json"):
                    names.append(prefix + f[:-5])
    return names


def harvest():
    """Object paths, component types and wired methods named in the scene files."""
    paths, comps, methods = set(), set(), set()

    def walk(obj, prefix):
        name = obj.get("name")
        if not isinstance(name, str):
            return
        p = prefix + name
        paths.add(p)
        for c in obj.get("components", []) or []:
            if isinstance(c, dict) and isinstance(c.get("type"), str):
                comps.add(c["type"])
        for ch in obj.get("children", []) or []:
            if isinstance(ch, dict):
                walk(ch, p + "/")

    for d in ("scenes", "samples"):
        full = os.path.join(ASSETS, d)
        if not os.path.isdir(full):
            continue
        for f in os.listdir(full):
            if not f.endswith(".json"):
                continue
            text = open(os.path.join(full, f), encoding="utf-8", errors="replace").read()
            for m in re.finditer(r'"method"\s*:\s*"([^"]+)"', text):
                methods.add(m.group(1))
            try:
                doc = json.loads(text)
            except ValueError:
                continue
            for o in doc.get("objects", []) if isinstance(doc, dict) else []:
                if isinstance(o, dict):
                    walk(o, "")
    return sorted(paths), sorted(comps), sorted(methods)


KEYS = ["Escape", "Space", "Return", "W", "A", "S", "D", "Up", "Down", "Left", "Right", "F12", "Nope"]
AXES = ["throttle", "brake", "steer", "handbrake", "yaw"]


class Gen:
    def __init__(self, rng, scenes, paths, comps, methods):
        self.r, self.scenes, self.paths, self.comps, self.methods = rng, scenes, paths, comps, methods

    def path(self):
        r = self.r
        if self.comps and r.random() < 0.3:
            return "@" + r.choice(self.comps)
        return r.choice(self.paths) if self.paths else "Canvas"

    def number(self):
        r = self.r
        return r.choice([str(r.randint(-5, 100)), "%.3f" % r.uniform(-2, 2), "1e9", "-1", "nan", "inf", "0", "2147483647",
                         "-2147483648", "4294967301", "1e300", "0x10", "5xyz"])

    def garbage(self):
        r = self.r
        n = r.randint(1, 200)
        chars = "abcdefgh /\\\"'{}[]@.:#\t0123456789-_\x01\x7f" + "é漢"
        s = "".join(r.choice(chars) for _ in range(n)).replace("\n", " ")
        return "x" + s

    def line(self):
        r = self.r
        k = r.random()
        if k < 0.08:
            return "load " + r.choice(self.scenes)
        if k < 0.25:
            return "frames %d" % r.randint(1, 30)
        if k < 0.30:
            return "seconds %.2f" % r.uniform(0, 0.5)
        if k < 0.38:
            return "key %s %s" % (r.choice(KEYS), r.choice(["down", "up", "tap", "sideways"]))
        if k < 0.45:
            return "axis %s %s" % (r.choice(AXES), r.choice(["off", self.number()]))
        if k < 0.55:
            return "click " + self.path()
        if k < 0.65:
            comp = r.choice(self.comps) if self.comps else "GameManager"
            meth = r.choice(self.methods) if self.methods else "Start"
            arg = r.choice(["", " " + self.number(), " " + self.garbage()[:20]])
            return "call %s %s.%s%s" % (self.path(), comp, meth, arg)
        if k < 0.72:
            return "get %s %s" % (self.path(), r.choice(["active", "text", "fill", "position", "rotation", "colour"]))
        if k < 0.76:
            comp = r.choice(self.comps) if self.comps else "GameManager"
            return "field %s %s.%s" % (self.path(), comp, r.choice(["PlayerCarNo", "enabled", "TotalAIVehicles", "x"]))
        if k < 0.84:
            key = r.choice(["Cash", "PlayerNo", "Sound", "buyCar2", "soak", "Fuel"])
            op = r.choice(["set-int", "set-float", "get-int", "get-float", "delete"])
            val = " " + self.number() if op.startswith("set") else ""
            return "prefs %s %s%s" % (op, key, val)
        if k < 0.88:
            return "log"
        return self.garbage()


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for l in f:
                if l.startswith("VmRSS:"):
                    return int(l.split()[1])
    except OSError:
        return None
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--minutes", type=float, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--sample-seconds", type=float, default=5)
    ap.add_argument("--answer-timeout", type=float, default=120, help="seconds one command may take")
    ap.add_argument("--log", default="", help="file the commands sent are written to")
    a = ap.parse_args()

    rng = random.Random(a.seed)
    paths, comps, methods = harvest()
    gen = Gen(rng, scene_names(), paths, comps, methods)
    home = tempfile.mkdtemp(prefix="kb-soak-")
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_DATA_HOME": home + "/data", "XDG_STATE_HOME": home + "/state",
                "XDG_CACHE_HOME": home + "/cache", "ALSOFT_DRIVERS": "null", "KB_LOG_QUIET": "1"})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    logpath = a.log or os.path.join(home, "commands.kbs")
    sent = open(logpath, "w")
    errpath = os.path.join(home, "stderr")
    proc = subprocess.Popen([a.binary, "--headless", "--script", "-", "--scene", "Garage"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=open(errpath, "w"), env=env, bufsize=0)
    out = proc.stdout
    buf = b""

    def answer():
        nonlocal buf
        deadline = time.time() + a.answer_timeout
        while b"\n" not in buf:
            left = deadline - time.time()
            if left <= 0 or proc.poll() is not None and not select.select([out], [], [], 0)[0]:
                return None
            ready, _, _ = select.select([out], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(out.fileno(), 65536)
                if not chunk:
                    return None
                buf += chunk
        line, buf = buf.split(b"\n", 1)
        return line.decode("utf-8", "replace")

    # The first frame (the first scene loaded) before the clock and the memory samples start.
    proc.stdin.write(b"frames 1\n")
    if answer() is None:
        print(json.dumps({"binary": a.binary, "ok": False, "failure": "no answer to the first frame",
                          "stderr_tail": open(errpath, errors="replace").read()[-3000:]}))
        return 1
    start = time.time()
    end = start + a.minutes * 60
    samples = []
    next_sample = start
    commands = frames = loads = refused = 0
    failure = None
    while time.time() < end:
        if time.time() >= next_sample:
            samples.append((round(time.time() - start, 1), rss_kb(proc.pid)))
            next_sample += a.sample_seconds
        line = gen.line()
        sent.write(line + "\n")
        sent.flush()
        try:
            proc.stdin.write((line + "\n").encode("utf-8", "replace"))
        except BrokenPipeError:
            failure = "the program closed its input"
            break
        ans = answer()
        if ans is None:
            failure = "no answer to: " + line[:200]
            break
        commands += 1
        try:
            j = json.loads(ans)
        except ValueError:
            failure = "not a JSON answer: " + ans[:200]
            break
        frames += int(j.get("frames", 0) or 0) if isinstance(j.get("frames", 0), int) else 0
        if line.startswith("load ") and j.get("ok"):
            loads += 1
        if not j.get("ok"):
            refused += 1
        if j.get("quit"):
            failure = "the game quit on: " + line[:200]
            break
    samples.append((round(time.time() - start, 1), rss_kb(proc.pid)))
    try:
        proc.stdin.write(b"quit\n")
        proc.stdin.close()
    except OSError:
        pass
    try:
        code = proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = proc.wait()
    if failure is None and code != 0:
        failure = "exit code %d" % code
    rss = [s[1] for s in samples if s[1]]
    tail = rss[len(rss) // 2:] if rss else []
    report = {
        "binary": a.binary, "seed": a.seed, "minutes": round((time.time() - start) / 60, 2), "commands": commands,
        "refused": refused, "frames": frames, "scene_loads": loads, "rss_start_kb": rss[0] if rss else None,
        "rss_plateau_kb": max(tail) if tail else None, "rss_max_kb": max(rss) if rss else None,
        "rss_by_minute_kb": [s[1] for s in samples if s[1] and int(s[0]) % 60 < a.sample_seconds], "exit": code,
        "ok": failure is None, "commands_file": logpath,
    }
    if failure:
        report["failure"] = failure
        err = open(errpath, errors="replace").read()
        report["stderr_tail"] = err[-3000:]
    print(json.dumps(report))
    return 0 if failure is None else 1


if __name__ == "__main__":
    sys.exit(main())
