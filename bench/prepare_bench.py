#!/usr/bin/python3
"""Speed and memory of prepare's analysis (loudness curve, sentences and the
moment search; speech recognition is not part of it) on generated hours.

    python3 bench/prepare_bench.py [--hours 1] [--memory-hours 1,3]

Speed is printed as times real time on one core (the goal is 200x or more).
Peak memory is measured in a fresh process per length, with loud windows in
the search ("gaming"): the sound is read in blocks, so it must stay flat as
the recording grows.
"""
import argparse
import os
import random
import resource
import subprocess
import sys
import tempfile
import time
import wave

import numpy

KIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "kit")
sys.path.insert(0, KIT)
import engine  # noqa: E402

RATE = 16000
LINES = ["here's the secret nobody tells you", "so we tried it again and again", "what if it works",
         "most people never notice the problem", "wow that was close", "and then we moved on to the next part"]


def make_wav(path, seconds):
    """Speech-like sound: noise whose level moves every half second."""
    rng = numpy.random.default_rng(7)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        for start in range(0, int(seconds), 60):
            n = int(min(60, seconds - start) * RATE)
            level = numpy.repeat(rng.uniform(200, 6000, n // (RATE // 2) + 1), RATE // 2)[:n]
            w.writeframes((rng.standard_normal(n) * level).clip(-32768, 32767).astype("<i2").tobytes())


def make_words(seconds):
    """About 2.9 words a second in sentences of a few seconds, with pauses."""
    rand = random.Random(7)
    words, t = [], 0.0
    while t < seconds - 5:
        line = rand.choice(LINES).split()
        for k, text in enumerate(line):
            end = "." if k == len(line) - 1 else ""
            words.append([round(t, 3), round(t + 0.28, 3), text + end])
            t += 0.34
        t += rand.choice((0.2, 0.5, 1.2))
    return words


def analyse(wav, seconds, kind="podcast"):
    words = make_words(seconds)
    began = time.process_time()
    curve = engine.loudness(wav)
    found, want = engine.moments(seconds, "auto", kind, words, engine.sentences(words), curve)
    return time.process_time() - began, len(found), want


def child(wav, seconds):
    spent, found, want = analyse(wav, seconds, "gaming")
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print("%.3f %d %d %.1f" % (spent, found, want, peak))


def measure(wav, seconds):
    out = subprocess.run([sys.executable, __file__, "--child", wav, str(seconds)], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), float(out[3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hours", type=float, default=1.0)
    ap.add_argument("--memory-hours", default="1,3")
    ap.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args.child[0], float(args.child[1]))
        return
    lengths = sorted({args.hours} | {float(h) for h in args.memory_hours.split(",") if h})
    with tempfile.TemporaryDirectory() as tmp:
        for hours in lengths:
            seconds = hours * 3600
            wav = os.path.join(tmp, "audio-%g.wav" % hours)
            make_wav(wav, seconds)
            for kind in ("podcast", "gaming") if hours == args.hours else ():
                spent, found, want = analyse(wav, seconds, kind)
                print("analysis of %g h (%s): %.2f s of CPU, %.0fx real time (goal 200x); %d moments, want %d"
                      % (hours, kind, spent, seconds / spent, found, want))
            _, _, _, peak = measure(wav, seconds)
            print("peak memory for %g h of sound: %.0f MiB" % (hours, peak))
            os.remove(wav)


if __name__ == "__main__":
    main()
