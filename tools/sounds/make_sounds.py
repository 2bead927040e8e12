#!/usr/bin/env python3
"""Synthesises the game's sound effects as 16-bit mono WAV files.

    python3 tools/sounds/make_sounds.py [output folder]   (default: assets/sounds)

Everything is generated from a fixed seed, so running it again rewrites the
same bytes. Looping sounds (siren, engine, burning) are built from whole
periods so that their end joins their start without a click.
"""

import argparse
import math
import os
import random
import struct
import wave

RATE = 22050


def seconds(n):
    return int(round(n * RATE))


def clamp(x):
    return -1.0 if x < -1.0 else (1.0 if x > 1.0 else x)


def write_wav(path, samples):
    frames = b"".join(struct.pack("<h", int(round(clamp(s) * 32767))) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def envelope(i, n, attack, release):
    """Linear attack and release in samples, flat in between."""
    a = min(1.0, i / attack) if attack > 0 else 1.0
    r = min(1.0, (n - 1 - i) / release) if release > 0 else 1.0
    return a * r


def lowpass(samples, alpha):
    out, y = [], 0.0
    for x in samples:
        y += alpha * (x - y)
        out.append(y)
    return out


def normalise(samples, peak):
    m = max(abs(s) for s in samples) or 1.0
    return [s * peak / m for s in samples]


def click(rng):
    n = seconds(0.04)
    out = []
    for i in range(n):
        t = i / RATE
        body = math.sin(2 * math.pi * 1800 * t) * math.exp(-t * 180)
        tick = (rng.random() * 2 - 1) * math.exp(-t * 600)
        out.append(0.6 * body + 0.4 * tick)
    return normalise(out, 0.8)


def horn(rng):
    # Two detuned square-ish tones a major third apart, like a car's dual horn.
    n = seconds(0.6)
    out = []
    for i in range(n):
        t = i / RATE
        s = 0.0
        for f in (415.0, 523.0):
            s += math.tanh(3.0 * math.sin(2 * math.pi * f * t))
        out.append(s * envelope(i, n, seconds(0.01), seconds(0.05)))
    return normalise(lowpass(out, 0.35), 0.7)


def siren(rng):
    # A wail rising and falling between 650 and 1350 Hz, two sweeps per loop.
    length = 2.0
    n = seconds(length)
    sweep = 2.0 / length

    def wail(fix):
        out, phase = [], 0.0
        for i in range(n):
            t = i / RATE
            f = 1000.0 - 350.0 * math.cos(2 * math.pi * sweep * t)
            phase += 2 * math.pi * f / RATE + fix
            out.append(math.sin(phase) + 0.25 * math.sin(2 * phase))
        return out, phase

    # Close the loop exactly: the phase at the end must be a whole number of turns,
    # so a first pass measures it and the second spreads the missing part evenly.
    _, phase = wail(0.0)
    turns = phase / (2 * math.pi)
    out, _ = wail((round(turns) - turns) * 2 * math.pi / n)
    return normalise(out, 0.7)


def hit(rng, length, pitch, weight):
    n = seconds(length)
    noise = lowpass([rng.random() * 2 - 1 for _ in range(n)], 0.25 if weight < 0.5 else 0.12)
    out = []
    for i in range(n):
        t = i / RATE
        thump = math.sin(2 * math.pi * pitch * t * (1.0 - 0.5 * t / length)) * math.exp(-t * (25 - 15 * weight))
        crunch = noise[i] * math.exp(-t * (40 - 30 * weight))
        out.append(weight * thump + (1 - weight * 0.5) * crunch)
    return normalise(out, 0.9)


def engine_loop(rng):
    # Firing pulses at 40 Hz with harmonics; 1 s holds whole periods of every partial.
    n = seconds(1.0)
    out = []
    for i in range(n):
        t = i / RATE
        s = 0.0
        for k, a in ((1, 1.0), (2, 0.6), (3, 0.35), (4, 0.2), (6, 0.1)):
            s += a * math.sin(2 * math.pi * 40 * k * t + k * 0.7)
        s += 0.5 * math.sin(2 * math.pi * 20 * t)    # uneven firing
        out.append(math.tanh(1.5 * s))
    return normalise(out, 0.6)


def crackle_noise(rng, n):
    base = lowpass([rng.random() * 2 - 1 for _ in range(n)], 0.08)
    pops = [0.0] * n
    i = 0
    while i < n:
        i += rng.randint(seconds(0.01), seconds(0.08))
        amp = rng.random()
        for j in range(seconds(0.004)):
            if i + j < n:
                pops[i + j] += amp * (rng.random() * 2 - 1) * math.exp(-j / 20.0)
    return [b + 0.6 * p for b, p in zip(base, pops)]


def burning(rng):
    n = seconds(2.0)
    out = crackle_noise(rng, n)
    # Cross-fade the last 0.1 s into the start so the loop is seamless.
    fade = seconds(0.1)
    for j in range(fade):
        w = j / fade
        out[j] = out[j] * w + out[n - fade + j] * (1 - w)
    out = out[: n - fade]
    return normalise(out, 0.6)


def explosion(rng):
    n = seconds(1.5)
    noise = lowpass([rng.random() * 2 - 1 for _ in range(n)], 0.06)
    out = []
    for i in range(n):
        t = i / RATE
        boom = math.sin(2 * math.pi * (55 - 25 * t) * t) * math.exp(-t * 3.0)
        blast = noise[i] * math.exp(-t * 2.2) * envelope(i, n, seconds(0.005), seconds(0.2))
        out.append(0.8 * boom + 1.2 * blast)
    return normalise(out, 0.95)


SOUNDS = {
    "click": click,
    "horn": horn,
    "siren": siren,
    "hit_small": lambda rng: hit(rng, 0.25, 180.0, 0.3),
    "hit_big": lambda rng: hit(rng, 0.6, 90.0, 0.8),
    "engine_loop": engine_loop,
    "burning": burning,
    "explosion": explosion,
}


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out_dir", nargs="?", default=os.path.join(root, "assets", "sounds"), metavar="output folder",
                    help="where the WAV files go (default: assets/sounds)")
    out_dir = ap.parse_args().out_dir
    os.makedirs(out_dir, exist_ok=True)
    for name, make in SOUNDS.items():
        rng = random.Random(name)   # one seed per sound: editing one leaves the others alone
        path = os.path.join(out_dir, name + ".wav")
        write_wav(path, make(rng))
        print(f"{path}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
