#!/usr/bin/python3
"""Face-following speed: `track` on a 60 s 1080p clip cut from photographs.

Generates the clip with ffmpeg from scikit-image's sample photographs, four
15 s shots with hard cuts between them: the astronaut (a face) gliding over
grass, the coffee cup panned (no face, much texture), the astronaut larger
over brick, the rocket panned (no face). Then runs the engine's `track` on
the first shot ("face"), the second ("faceless") and the whole clip
("mixed"), each in a fresh process that taskset pins to 1, 2, 4, 8 and all
of this process's processors (so run the bench itself under taskset to choose
them; ffmpeg and the engine's threads inherit the pinning), and prints
how many times faster than real time the path is built (decoding included)
the efficiency speed_N / (N x speed_1) and how many processors' worth of time
the run used (on a shared machine, fewer than it was given means that others
had the rest). Every run's path is compared with the one-processor path of
the same range.

    python3 bench/track_bench.py [--cores 1,2,4,8,all] [--runs N] [--ranges face,faceless,mixed]
                                 [--engine kit/engine.py]

`--engine` measures another copy of the engine (an older one, say) on the same clip.
"""
import argparse
import importlib.util
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FFMPEG = "/usr/bin/ffmpeg"
SHOT = 15.0  # seconds
RANGES = {"face": (0.0, SHOT), "faceless": (SHOT, 2 * SHOT), "mixed": (0.0, 4 * SHOT)}


def load_engine(path):
    spec = importlib.util.spec_from_file_location("engine", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules["engine"] = module
    spec.loader.exec_module(module)
    return module


def photographs(folder):
    """The sample photographs as PNG files."""
    import skimage.data
    import skimage.io
    names = {}
    for name in ("astronaut", "coffee", "rocket", "grass", "brick"):
        path = os.path.join(folder, name + ".png")
        skimage.io.imsave(path, getattr(skimage.data, name)(), check_contrast=False)
        names[name] = path
    return names


def make_clip(path, folder):
    p = photographs(folder)
    d = "%g" % SHOT
    graph = (
        # a face gliding right over grass
        "[1]scale=1920:1080,setsar=1,loop=-1:1,trim=duration=%(d)s[bg1];"
        "[0]scale=900:900,loop=-1:1[f1];"
        "[bg1][f1]overlay=x='200+60*t':y=120:shortest=1,trim=duration=%(d)s[s1];"
        # the coffee cup, panned: texture and no face
        "[2]scale=2560:1707,loop=-1:1,crop=1920:1080:x='40*t':y='20*t',trim=duration=%(d)s[s2];"
        # the same face larger, gliding left over brick
        "[3]scale=1920:1080,setsar=1,loop=-1:1,trim=duration=%(d)s[bg3];"
        "[0]scale=1300:1300,loop=-1:1[f3];"
        "[bg3][f3]overlay=x='800-40*t':y=-100:shortest=1,trim=duration=%(d)s[s3];"
        # the rocket, panned
        "[4]scale=2560:1708,loop=-1:1,crop=1920:1080:x='30*t':y='300+10*t',trim=duration=%(d)s[s4];"
        "[s1][s2][s3][s4]concat=n=4:v=1,fps=30,format=yuv420p[v]") % {"d": d}
    inputs = []
    for name in ("astronaut", "grass", "coffee", "brick", "rocket"):
        inputs += ["-framerate", "30", "-i", p[name]]
    subprocess.run([FFMPEG, "-loglevel", "error", "-y"] + inputs +
                   ["-filter_complex", graph, "-map", "[v]", "-r", "30", "-c:v", "libx264",
                    "-preset", "veryfast", "-g", "60", path], check=True, stdin=subprocess.DEVNULL)


class Counted:
    """Counts the analysis frames that reach the detectors."""

    def __init__(self, engine):
        self.frames = 0
        self.inner = engine.pictures

    def __call__(self, stream, size):
        for data in self.inner(stream, size):
            self.frames += 1
            yield data


def core_counts(text, cpus):
    counts = []
    for item in text.split(","):
        n = len(cpus) if item == "all" else int(item)
        if 0 < n <= len(cpus) and n not in counts:
            counts.append(n)
    return counts


def cpu_seconds():
    """Processor time of this process's threads and its finished children (ffmpeg)."""
    return sum(r.ru_utime + r.ru_stime for r in (resource.getrusage(resource.RUSAGE_SELF),
                                                 resource.getrusage(resource.RUSAGE_CHILDREN)))


def child(opts):
    """One measurement, in a process that taskset pinned before OpenCV started
    its threads: prints the times, the frame count and the path as JSON."""
    engine = load_engine(opts.engine)
    counter = Counted(engine)
    engine.pictures = counter
    info = engine.probe(opts.clip).record()
    import cv2  # noqa: F401  -- importing OpenCV is once per run, not per clip
    engine.detectors()
    a, b = opts.span
    times, cpu = [], []
    for _ in range(opts.runs):
        counter.frames = 0
        began, used = time.monotonic(), cpu_seconds()
        path = engine.track(opts.clip, a, b, info, True)
        times.append(time.monotonic() - began)
        cpu.append(cpu_seconds() - used)
    print(json.dumps({"times": times, "cpu": cpu, "frames": counter.frames, "path": path, "info": info}))


def measure(opts, clip, span, cpus):
    argv = ["taskset", "-c", ",".join(map(str, cpus)), sys.executable, os.path.abspath(__file__),
            "--engine", opts.engine, "--runs", str(opts.runs), "--child", clip, "%g" % span[0], "%g" % span[1]]
    done = subprocess.run(argv, check=True, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return json.loads(done.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cores", default="1,2,4,8,all")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--ranges", default="face,faceless,mixed")
    ap.add_argument("--engine", default=os.path.join(ROOT, "kit", "engine.py"))
    ap.add_argument("--child", nargs=3, metavar=("CLIP", "A", "B"), help=argparse.SUPPRESS)
    opts = ap.parse_args()
    opts.engine = os.path.abspath(opts.engine)
    if opts.child:
        opts.clip, opts.span = opts.child[0], (float(opts.child[1]), float(opts.child[2]))
        return child(opts)
    cpus = sorted(os.sched_getaffinity(0))
    counts = core_counts(opts.cores, cpus)
    with tempfile.TemporaryDirectory() as tmp:
        clip = os.path.join(tmp, "bench.mp4")
        make_clip(clip, tmp)
        print("track of %s on a %gs 1920x1080 clip of photographs (%d processors here), best of %d"
              % (opts.engine, 4 * SHOT, len(cpus), opts.runs), flush=True)
        for name in opts.ranges.split(","):
            a, b = RANGES[name]
            one = None
            for n in counts:
                got = measure(opts, clip, (a, b), cpus[:n])
                best = min(got["times"])
                busy = got["cpu"][got["times"].index(best)] / best
                speed = (b - a) / best
                if one is None:
                    one = (speed, got["path"])
                    print("%s, %gs: %d frames, %d points, face %s"
                          % (name, b - a, got["frames"], len(got["path"][0]), got["path"][1]))
                print("  %2d cores: best %6.2fs, median %6.2fs, %5.2fx real time, efficiency %.2f,"
                      " %4.1f cores busy%s"
                      % (n, best, statistics.median(got["times"]), speed, speed / (n * one[0]), busy,
                         "" if got["path"] == one[1] else ", PATH DIFFERS from one core"), flush=True)


if __name__ == "__main__":
    main()
