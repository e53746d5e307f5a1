"""Words, captions and sound on one clock: prepare -> finish -> export on
files whose sound starts after, or before, their picture. A stand-in
recogniser hears the spoken words where the engine's sound file has them."""

import json
import os
import subprocess

import pytest

from conftest import FFMPEG, ffmpeg, stand_in
from test_prepare_run import ESPEAK, run

FFPROBE = "/usr/bin/ffprobe"
SPOKEN = ("alpha", "bravo", "charlie", "delta", "echo")
SLOT = 1.6  # seconds from one word's start to the next

# Onsets of sound, from 10 ms levels: a run of loud steps after at least
# 0.3 s of quiet. The recogniser and the test measure the same way.
ONSETS = r"""
def onsets(samples, rate):
    step = rate // 100
    quiet, found, start, last = 30, [], None, -100
    for k in range(len(samples) // step):
        part = samples[k * step:(k + 1) * step]
        loud = (sum(x * x for x in part) / step) ** 0.5 > 400
        if loud:
            if k - last > quiet:
                found.append([k / 100, k / 100])
            found[-1][1] = (k + 1) / 100
            last = k
    return found
"""

RECOGNISER = r"""#!/usr/bin/python3
# stand-in for whisper-cli: one word for each burst of sound in the file it is given
import array, json, sys, wave
args = sys.argv[1:]
opt = {args[k]: args[k + 1] for k in range(0, len(args) - 1) if args[k].startswith("-")}
""" + ONSETS + r"""
with wave.open(opt["-f"]) as w:
    rate = w.getframerate()
    samples = array.array("h", w.readframes(w.getnframes()))
items = [{"offsets": {"from": round(a * 1000), "to": round(b * 1000)}, "text": " %s." % t}
         for (a, b), t in zip(onsets(samples, rate), WORDS)]
with open(opt["-of"] + ".json", "w") as f:
    json.dump({"result": {"language": "en"}, "transcription": items}, f)
"""

namespace: dict = {}
exec(ONSETS, namespace)
onsets = namespace["onsets"]


@pytest.fixture(scope="session")
def spoken(tmp_path_factory):
    """A 10.5 s clip with a word every 1.6 s from 1 s on, and copies of it
    whose sound is moved 1.5 s later or earlier than the picture."""
    if not os.path.exists(ESPEAK):
        pytest.skip("needs espeak-ng")
    d = tmp_path_factory.mktemp("spoken")
    inputs, chain = [], ""
    for k, word in enumerate(SPOKEN):
        wav = d / ("%s.wav" % word)
        subprocess.run([ESPEAK, "-v", "en", "-s", "200", "-w", str(wav), word], check=True,
                       capture_output=True, timeout=60)
        inputs += ["-i", str(wav)]
        chain += "[%d:a]aresample=48000,apad,atrim=0:%s[w%d];" % (k, SLOT, k)
    lead = "anullsrc=r=48000:cl=mono,atrim=0:1[lead];"
    parts = "[lead]" + "".join("[w%d]" % k for k in range(len(SPOKEN)))
    even = d / "even.mp4"
    ffmpeg(*inputs, "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
           "-filter_complex", chain + lead + parts + "concat=n=%d:v=0:a=1,apad[a]" % (len(SPOKEN) + 1),
           "-map", "%d:v" % len(SPOKEN), "-map", "[a]", "-t", "10.5",
           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", str(even))
    late, early = d / "late.mp4", d / "early.mp4"
    ffmpeg("-i", str(even), "-itsoffset", "1.5", "-i", str(even), "-map", "0:v", "-map", "1:a", "-c", "copy",
           str(late))
    ffmpeg("-itsoffset", "1.5", "-i", str(even), "-i", str(even), "-map", "0:v", "-map", "1:a", "-c", "copy",
           str(early))
    return {"even": even, "late": late, "early": early}


def first_audio_time(path):
    out = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True, check=True, timeout=60).stdout
    return float(out.split()[0].strip(","))


def heard(path):
    """When each word is heard in a file, on its own clock: the first sound
    frame's time plus the onsets in the decoded samples."""
    import array
    raw = subprocess.run([FFMPEG, "-loglevel", "error", "-i", str(path), "-vn", "-ac", "1", "-ar", "16000",
                          "-f", "s16le", "-"], capture_output=True, check=True, timeout=60).stdout
    samples = array.array("h", raw)
    base = first_audio_time(path)
    return [round(base + a, 2) for a, _ in onsets(samples, 16000)]


def shown(script):
    """Start times of the caption rows of an ASS script, in seconds."""
    times = []
    for row in script.splitlines():
        if row.startswith("Dialogue: 0,"):
            h, m, s = row.split(",")[1].split(":")
            times.append(int(h) * 3600 + int(m) * 60 + float(s))
    return times


@pytest.mark.parametrize("case", ["even", "late", "early"])
def test_captions_appear_when_their_words_are_heard(world, spoken, case):
    stand_in(world["bin"], "whisper-cli", body=RECOGNISER.replace("WORDS", repr(SPOKEN)))
    video = spoken[case]
    got = run(["prepare", "sync-1", "--src", str(video), "--length", "30"], world)
    assert got.code == 0, got.lines[-1]
    folder = world["tmp"] / "jobs" / "sync-1"
    words = json.loads((folder / "job.json").read_text())["words"]
    assert [w[2] for w in words] == [w + "." for w in SPOKEN]

    pick = {"id": "s1", "start": 2.0, "end": 11.0, "score": 80, "title": "Sync"}
    picks = world["tmp"] / "picks.json"
    picks.write_text(json.dumps([pick]))
    got = run(["finish", "sync-1", "--picks", str(picks), "--faces", "0", "--format", "16:9"], world)
    assert got.code == 0, got.lines[-1]
    got = run(["export", "sync-1", "s1", "--out", "canvas", "--captions", "clean", "--hook", "0"], world)
    assert got.code == 0, got.lines[-1]
    saved = [m for m in got.lines if m["t"] == "saved"][0]

    captions = shown((folder / "s1.ass").read_text())
    sounds = heard(folder / saved["file"])
    assert len(captions) == len(sounds) == len(SPOKEN) - (case != "late"), (captions, sounds)
    for caption, sound in zip(captions, sounds):
        assert caption == pytest.approx(sound, abs=0.1), (case, captions, sounds)
