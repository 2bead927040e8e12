#!/usr/bin/env python3
"""Measures the traffic benchmark against SUMO by a fixed protocol.

    bench/traffic/against_sumo.py --build build/rel/app/kerbside --cars 1000,10000 --core 2 --pairs 3

For each car count the traffic benchmark is run once to learn its grid ("grid 8x8"), and
SUMO is given the same street plan: netgenerate's grid of (blocks + 1) junctions a side,
--block-length metres apart, one lane each way, no U-turns, priority junctions. Its cars
all depart at 0 at random free places, each on a random walk of 200 edges (seeded), long
enough that none arrives; teleports are off.

The protocol:
- the same step on both sides (--dt, 0.02 s: SUMO's --step-length, the benchmark's --dt);
- the same span of simulated time: 120 s at 1,000 cars and 40 s at 10,000 by default;
- SUMO runs alone, never beside our run: the two take turns on one core (taskset), in
  pairs whose order alternates (SUMO first in even pairs, ours first in odd ones);
- at least 3 pairs; the median and range of each side and of the pairs' ratios printed;
- our figure is cars x frames over the wall time of the engine's whole frames
  (engine_frame_ms_mean: the traffic pass and every other piece of the engine's frame
  work), SUMO's is its own UPS (vehicle updates per second of simulation);
- beside the speeds, how each side's traffic flowed: SUMO's share of halting cars
  (speed below 0.1 m/s) and mean speed, from its per-second summary, and ours (share
  of cars stopped, mean speed).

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


def ours(build, core, cars, seconds, dt):
    out = subprocess.run(["taskset", "-c", core, build, "--headless", "--bench", "traffic", "--cars", str(cars),
                          "--seconds", str(seconds), "--dt", str(dt), "--grid"],
                         capture_output=True, text=True, check=True).stdout
    r = json.loads(next(l for l in out.splitlines() if l.startswith("{")))
    return {
        "ups": r["cars_placed"] / (r["engine_frame_ms_mean"] / 1000.0),
        "halting": 1.0 - r["share_moving"],
        "speed": r["mean_speed_mps"],
        "network": r["network"],
    }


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


def sumo(core, net, routes, seconds, dt, summary):
    out = subprocess.run(["taskset", "-c", core, "sumo", "-n", net, "-r", routes, "--step-length", str(dt),
                          "--end", str(seconds), "--no-step-log", "--duration-log.statistics",
                          "--time-to-teleport", "-1", "--xml-validation", "never",
                          "--summary-output", summary, "--summary-output.period", "1"],
                         capture_output=True, text=True, check=True).stdout
    found = re.search(r"UPS: ([0-9.]+)", out)
    if not found:
        sys.exit("SUMO gave no UPS figure:\n" + out)
    running = halting = speed = 0.0
    for s in ET.parse(summary).getroot().iter("step"):
        n = float(s.get("running"))
        running += n
        halting += float(s.get("halting"))
        speed += float(s.get("meanSpeed")) * n
    return {"ups": float(found[1]), "halting": halting / running if running else 0.0,
            "speed": speed / running if running else 0.0}


def spread(values, scale=1.0, fmt="%.2f"):
    v = [x * scale for x in values]
    return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(v), min(v), max(v))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the kerbside executable")
    ap.add_argument("--cars", default="1000,10000")
    ap.add_argument("--seconds", default="120,40", help="simulated seconds per car count")
    ap.add_argument("--core", default="2", help="the one core both sides run on, in turn")
    ap.add_argument("--pairs", type=int, default=3, help="alternating pairs per car count (at least 3)")
    ap.add_argument("--dt", type=float, default=0.02, help="the step of both sides, seconds")
    ap.add_argument("--block-length", type=float, default=120.0, help="metres between junctions")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    if a.pairs < 3:
        sys.exit("the protocol wants at least 3 pairs")
    cars = [int(c) for c in a.cars.split(",")]
    span = [float(s) for s in a.seconds.split(",")]
    span += [span[-1]] * (len(cars) - len(span))
    work = tempfile.mkdtemp(prefix="kb-sumo-")
    for n, end in zip(cars, span):
        network = ours(a.build, a.core, n, a.dt, a.dt)["network"]
        m = re.fullmatch(r"grid (\d+)x(\d+)", network)
        if not m:
            sys.exit("the benchmark ran on '%s', not a generated grid" % network)
        net = os.path.join(work, "grid%d.net.xml" % n)
        routes = os.path.join(work, "cars%d.rou.xml" % n)
        summary = os.path.join(work, "summary%d.xml" % n)
        subprocess.run(["netgenerate", "--grid", "--grid.x-number", str(int(m[1]) + 1), "--grid.y-number",
                        str(int(m[2]) + 1), "--grid.length", str(a.block_length), "-L", "1", "--no-turnarounds",
                        "--default-junction-type", "priority", "-o", net], capture_output=True, check=True)
        write_routes(net, n, routes, a.seed)
        us, them = [], []
        for k in range(a.pairs):
            if k % 2 == 0:
                them.append(sumo(a.core, net, routes, end, a.dt, summary))
                us.append(ours(a.build, a.core, n, end, a.dt))
            else:
                us.append(ours(a.build, a.core, n, end, a.dt))
                them.append(sumo(a.core, net, routes, end, a.dt, summary))
        ratios = [u["ups"] / t["ups"] for u, t in zip(us, them)]
        print("%6d cars, %s, dt %g s, %g s simulated, %d pairs on core %s:" % (n, network, a.dt, end, a.pairs, a.core))
        print("    ours  %s M vehicle-steps/s (engine frame included); halting %s, mean speed %s m/s" %
              (spread([u["ups"] for u in us], 1e-6), spread([u["halting"] for u in us], 1, "%.3f"),
               spread([u["speed"] for u in us])))
        print("    SUMO  %s k vehicle-steps/s (UPS);                   halting %s, mean speed %s m/s" %
              (spread([t["ups"] for t in them], 1e-3, "%.1f"), spread([t["halting"] for t in them], 1, "%.3f"),
               spread([t["speed"] for t in them])))
        print("    ratio %s x (median of the pairs, range)" % spread(ratios, 1, "%.0f"))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
