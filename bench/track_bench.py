#!/usr/bin/python3
"""Face-following speed: `track` on a 60 s 1080p clip.

Generates the clip with ffmpeg (the test face photograph gliding over a plain
background, a hard cut halfway), then runs the engine's `track` on it several
times and reports the analysis frames handled per second and how many times
faster than real time the whole path is built (decoding included). By default
the engine and its ffmpeg are pinned to one processor; the goal there is at
least 10x real time.

    python3 bench/track_bench.py [--all-cores] [--runs N] [--seconds S]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "kit"))
import engine  # noqa: E402

FACE = os.path.join(ROOT, "tests", "kit", "data", "face.jpg")
FFMPEG = "/usr/bin/ffmpeg"


def make_clip(path, seconds):
    half = seconds / 2
    graph = ("[2]scale=360:360,split[f1][f2];"
             "[0][f1]overlay=x='780+600*sin(t/3)':y=360:shortest=1[a];"
             "[1][f2]overlay=x='780-600*sin(t/3)':y=300:shortest=1[b];"
             "[a][b]concat=n=2:v=1[v]")
    subprocess.run([FFMPEG, "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "color=c=0x303040:s=1920x1080:r=30:d=%g" % half,
                    "-f", "lavfi", "-i", "color=c=0xd0d0c0:s=1920x1080:r=30:d=%g" % half,
                    "-loop", "1", "-framerate", "30", "-i", FACE,
                    "-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast",
                    "-pix_fmt", "yuv420p", path], check=True, stdin=subprocess.DEVNULL)


class Counted:
    """Counts the analysis frames that reach the detectors."""

    def __init__(self):
        self.frames = 0
        self.inner = engine.run_frames

    def __call__(self, argv, size):
        for data in self.inner(argv, size):
            self.frames += 1
            yield data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--all-cores", action="store_true", help="do not pin to one processor")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=60.0)
    opts = ap.parse_args()
    if not opts.all_cores:
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # ffmpeg inherits it
    counter = Counted()
    engine.run_frames = counter
    with tempfile.TemporaryDirectory() as tmp:
        clip = os.path.join(tmp, "bench.mp4")
        make_clip(clip, opts.seconds)
        info = engine.probe(clip).record()
        engine.detectors()  # loading the cascades is once per run, not per clip
        times = []
        for _ in range(opts.runs):
            counter.frames = 0
            began = time.monotonic()
            pts, face = engine.track(clip, 0.0, opts.seconds, info, True)
            times.append(time.monotonic() - began)
        best = min(times)
        print("track on %gs of %dx%d, %s: %d frames, %d points, face %s"
              % (opts.seconds, info["w"], info["h"], "all cores" if opts.all_cores else "one core",
                 counter.frames, len(pts), face))
        print("  best %.2fs, median %.2fs over %d runs" % (best, statistics.median(times), opts.runs))
        print("  %.1f frames analysed per second, %.1fx real time (goal >= 10x)"
              % (counter.frames / best, opts.seconds / best))


if __name__ == "__main__":
    main()
