#!/usr/bin/env python3
"""Compares builds on the traffic benchmark on a machine shared with others.

    bench/traffic/compare.py --cars 10000 --seconds 10 --runs 8 --cores 3,5,7 BUILD [BUILD ...]

Runs every build --runs times, all builds at once, each pinned to its own core of
--cores (the cores turn between rounds, so every build sees every core). Each build
writes its per-frame pass times (--frame-times). Runs of one build do the same work
frame by frame, so the fastest run of each frame is that frame's cost with the least
interference; the sum of those is the "floor" figure. The median of the runs' own
figures is printed beside it. A build whose runs disagree on the results (moving
share, cars per mode, raycasts, overlaps) is flagged: its frames are not comparable.
"""
import argparse
import atexit
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cars", type=int, default=1000)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--runs", type=int, default=6)
    ap.add_argument("--cores", default="2")
    ap.add_argument("--city", action="store_true", help="the city network (default: the generated grid)")
    ap.add_argument("builds", nargs="+", help="kerbside executables")
    a = ap.parse_args()
    cores = [c for c in a.cores.split(",") if c]
    tmp = tempfile.mkdtemp(prefix="kb-compare-")
    atexit.register(shutil.rmtree, tmp, True)   # the runs' frame times go with the run
    figures = {b: [] for b in a.builds}
    frames = {b: None for b in a.builds}
    steps = {b: None for b in a.builds}
    results = {b: set() for b in a.builds}
    for r in range(a.runs):
        procs = []
        for k, b in enumerate(a.builds):
            ft = os.path.join(tmp, "%d-%d.txt" % (k, r))
            cmd = ["taskset", "-c", cores[(k + r) % len(cores)], b, "--headless", "--bench", "traffic",
                   "--cars", str(a.cars), "--seconds", str(a.seconds), "--frame-times", ft]
            if not a.city:
                cmd.append("--grid")
            procs.append((b, ft, subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)))
        for b, ft, p in procs:
            out = p.communicate()[0]
            lines = [l for l in out.splitlines() if l.startswith("{")]
            if p.returncode != 0 or not lines:
                sys.exit("%s failed (exit %d)" % (b, p.returncode))
            j = json.loads(lines[-1])
            figures[b].append(j["vehicle_steps_per_s"] / 1e6)
            results[b].add(json.dumps([j["share_moving"], j["cars_per_mode"], j["raycasts_per_frame"],
                                       j["overlapping_pairs_max"]]))
            with open(ft) as f:
                rows = [l.split() for l in f]
            t = [float(x[0]) for x in rows]
            frames[b] = t if frames[b] is None else [min(x, y) for x, y in zip(frames[b], t)]
            steps[b] = [int(x[1]) for x in rows]
    first = a.builds[0]
    base_floor = None
    for b in a.builds:
        floor = sum(steps[b]) / sum(frames[b]) / 1e6
        base_floor = base_floor or floor
        print("%-28s floor %6.2f M steps/s (x%.3f)  median %6.2f  runs [%s]%s" % (
            b, floor, floor / base_floor, statistics.median(figures[b]), " ".join("%.1f" % x for x in figures[b]),
            "" if len(results[b]) == 1 else "  RUNS DISAGREE"))
    same = len(set().union(*results.values())) == 1
    print("results identical across builds" if same else "results differ between builds (%s is the base)" % first)


if __name__ == "__main__":
    main()
