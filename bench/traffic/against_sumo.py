#!/usr/bin/env python3
"""Measures the traffic pass against SUMO on the same machine in the same minutes.

    bench/traffic/against_sumo.py --build build/rel/app/kerbside --cars 1000,10000 --cores 9,10

For each car count the traffic benchmark is run once to learn its grid ("grid 8x8"), and
SUMO is given the same street plan: netgenerate's grid of (blocks + 1) junctions a side,
--block-length metres apart, one lane each way, no U-turns. Its cars all depart at 0 at
random free places, each on a random walk of 200 edges (seeded), long enough that none
arrives; SUMO steps 0.02 s with teleports off, for --sumo-seconds of simulated time.

While SUMO runs pinned to the first core, the benchmark runs again and again pinned to the
second (--grid --seconds 20), so both see the same machine. SUMO's "UPS" (vehicle updates
per second) is a vehicle-steps-per-second figure, as is the benchmark's vehicle_steps_per_s.
Needs SUMO's netgenerate and sumo on PATH (Debian: apt-get install sumo).
"""
import argparse
import json
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def bench(build, core, cars, seconds):
    out = subprocess.run(["taskset", "-c", core, build, "--headless", "--bench", "traffic", "--cars", str(cars),
                          "--seconds", str(seconds), "--grid"], capture_output=True, text=True, check=True).stdout
    return json.loads(next(l for l in out.splitlines() if l.startswith("{")))


def write_routes(net, cars, out, seed):
    rng = random.Random(seed)
    root = ET.parse(net).getroot()
    edges = {e.get("id"): (e.get("from"), e.get("to")) for e in root.iter("edge") if e.get("function") is None}
    nxt = {e: set() for e in edges}
    for c in root.iter("connection"):
        f, t = c.get("from"), c.get("to")
        if f in edges and t in edges and edges[t][1] != edges[f][0]:   # no U-turns
            nxt[f].add(t)
    nxt = {e: sorted(s) for e, s in nxt.items()}
    ids = sorted(edges)
    with open(out, "w") as f:
        f.write('<routes>\n  <vType id="car" length="4.5" minGap="2.5" maxSpeed="13.9"/>\n')
        for i in range(cars):
            e = ids[i % len(ids)]
            walk = [e]
            while len(walk) < 200 and nxt[e]:
                e = rng.choice(nxt[e])
                walk.append(e)
            f.write('  <vehicle id="v%d" type="car" depart="0" departPos="random_free" departLane="random" '
                    'departSpeed="0"><route edges="%s"/></vehicle>\n' % (i, " ".join(walk)))
        f.write("</routes>\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the kerbside executable")
    ap.add_argument("--cars", default="1000,10000")
    ap.add_argument("--cores", default="2,3", help="SUMO's core, then the benchmark's")
    ap.add_argument("--block-length", type=float, default=120.0, help="metres between junctions")
    ap.add_argument("--sumo-seconds", default="300,40", help="simulated seconds per car count")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    cars = [int(c) for c in a.cars.split(",")]
    span = [float(s) for s in a.sumo_seconds.split(",")]
    span += [span[-1]] * (len(cars) - len(span))
    sumo_core, bench_core = a.cores.split(",")[:2]
    work = tempfile.mkdtemp(prefix="kb-sumo-")
    for n, end in zip(cars, span):
        network = bench(a.build, bench_core, n, 1)["network"]
        m = re.fullmatch(r"grid (\d+)x(\d+)", network)
        if not m:
            sys.exit("the benchmark ran on '%s', not a generated grid" % network)
        net = os.path.join(work, "grid%d.net.xml" % n)
        routes = os.path.join(work, "cars%d.rou.xml" % n)
        subprocess.run(["netgenerate", "--grid", "--grid.x-number", str(int(m[1]) + 1), "--grid.y-number",
                        str(int(m[2]) + 1), "--grid.length", str(a.block_length), "-L", "1", "--no-turnarounds",
                        "-o", net], capture_output=True, check=True)
        write_routes(net, n, routes, a.seed)
        sumo = subprocess.Popen(["taskset", "-c", sumo_core, "sumo", "-n", net, "-r", routes, "--step-length", "0.02",
                                 "--end", str(end), "--no-step-log", "--duration-log.statistics",
                                 "--time-to-teleport", "-1", "--xml-validation", "never"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ours = []
        while sumo.poll() is None:
            ours.append(bench(a.build, bench_core, n, 20)["vehicle_steps_per_s"])
        found = re.search(r"UPS: ([0-9.]+)", sumo.stdout.read())
        if not found or not ours:
            sys.exit("SUMO gave no UPS figure for %d cars" % n)
        ups = float(found[1])
        med = statistics.median(ours)
        print("%6d cars, %s: SUMO %.0f vehicle-steps/s; ours median %.2f M (%.2f-%.2f M, %d runs); "
              "ratio median %.0fx, best %.0fx" % (n, network, ups, med / 1e6, min(ours) / 1e6, max(ours) / 1e6,
                                                  len(ours), med / ups, max(ours) / ups))


if __name__ == "__main__":
    main()
