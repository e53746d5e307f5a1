#!/usr/bin/python3
"""Export overhead: the engine's `export` of a 30 s 1080p clip beside the same
ffmpeg command run alone (the floor). The engine adds the caption script, the
font copy, progress reading and the move; the goal is a wall-time ratio of at
most 1.05. Processor time (the whole process tree) is shown too: it does not
move with the machine's other load the way wall time does.

    python3 bench/export_bench.py [--runs 3] [--shape 9:16] [--captions bold]
"""
import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.join(ROOT, "kit")
sys.path.insert(0, KIT)
import engine as eng  # noqa: E402

FFMPEG = "/usr/bin/ffmpeg"
LENGTH = 30.0


def make_job(root: str, shape: str) -> str:
    src = os.path.join(root, "source.mp4")
    subprocess.run([FFMPEG, "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                    "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000", "-t", "%d" % (LENGTH + 4),
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", src],
                   check=True, stdin=subprocess.DEVNULL)
    folder = os.path.join(root, "jobs", "bench")
    os.makedirs(folder)
    words, t = [], 0.0
    while t < LENGTH - 0.5:  # a steady talker: 2.5 words a second
        words.append([round(t, 3), round(t + 0.3, 3), "word%d" % len(words) + ("." if len(words) % 7 == 6 else "")])
        t += 0.4
    pts = [[float(s), round(0.3 + 0.4 * ((s // 5) % 2), 4)] for s in range(0, int(LENGTH), 5)]
    info = {"w": 1920, "h": 1080, "fps": 30, "dur": LENGTH + 4, "sound": True}
    with open(os.path.join(folder, "job.json"), "w") as f:
        json.dump({"src": src, "name": "Bench", "info": info, "words": [], "lang": "en"}, f)
    clip = {"id": "c1", "start": 2.0, "end": 2.0 + LENGTH, "score": 90, "title": "A thirty second clip for timing",
            "words": words, "pts": pts, "face": True, "format": shape, "w": 1920, "h": 1080, "fps": 30}
    with open(os.path.join(folder, "clips.json"), "w") as f:
        json.dump([clip], f)
    return folder


def timed(fn, *args) -> tuple:
    """Wall and processor seconds of one run of fn (its waited-for children included)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    began = time.monotonic()
    fn(*args)
    wall = time.monotonic() - began
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def engine_run(root: str, captions: str) -> None:
    env = dict(os.environ, TALVENORO_CLIP_CACHE=os.path.join(root, "jobs"), HOME=root)
    out = os.path.join(root, "out")
    shutil.rmtree(out, ignore_errors=True)
    proc = subprocess.run(["/usr/bin/python3", os.path.join(KIT, "engine.py"), "export", "bench", "c1",
                           "--out", out, "--captions", captions], env=env, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit("export failed: " + proc.stdout[-400:] + proc.stderr[-400:])


def floor_run(folder: str) -> None:
    """The ffmpeg command the engine runs, with the script it wrote."""
    with open(os.path.join(folder, "clips.json")) as f:
        clip = json.load(f)[0]
    with open(os.path.join(folder, "job.json")) as f:
        src = json.load(f)["src"]
    vf = eng.picture_filter(clip)
    if os.path.exists(os.path.join(folder, "c1.ass")):
        vf += ",ass=c1.ass:fontsdir=fonts"
    argv = eng.export_argv(FFMPEG, src, clip, vf, os.path.join(folder, "floor.mp4"))
    subprocess.run(argv, cwd=folder, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--shape", default="9:16", choices=tuple(eng.SHAPES))
    ap.add_argument("--captions", default="bold")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="export-bench-") as root:
        folder = make_job(root, args.shape)
        engine_run(root, args.captions)  # warms the disk cache and writes the script the floor uses
        engine_times, floor_times = [], []
        for k in range(args.runs):  # alternated, so drift in the machine's load hits both
            pair = [lambda: engine_times.append(timed(engine_run, root, args.captions)),
                    lambda: floor_times.append(timed(floor_run, folder))]
            for run in (pair if k % 2 == 0 else pair[::-1]):
                run()
        print("export of a %.0f s 1080p clip to %s, captions %s, %d runs" % (LENGTH, args.shape, args.captions,
                                                                            args.runs))
        for label, times in (("engine export", engine_times), ("ffmpeg alone ", floor_times)):
            print("  %s  wall median %.2f s (%s)  processor median %.2f s" % (
                label, statistics.median(t[0] for t in times), ", ".join("%.2f" % t[0] for t in times),
                statistics.median(t[1] for t in times)))
        wall = statistics.median(t[0] for t in engine_times) / statistics.median(t[0] for t in floor_times)
        cpu = statistics.median(t[1] for t in engine_times) / statistics.median(t[1] for t in floor_times)
        print("  overhead ratio: wall %.3f, processor %.3f  (goal <= 1.05)" % (wall, cpu))
    return 0


if __name__ == "__main__":
    sys.exit(main())
