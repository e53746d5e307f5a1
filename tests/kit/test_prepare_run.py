"""`prepare` from end to end: a spoken video made with espeak-ng and real
ffmpeg, with stand-ins for whisper-cli and yt-dlp on the search path."""

import json
import os
import shutil
import subprocess
import wave

import pytest

import engine as eng
from conftest import KIT, Result, ffmpeg, stand_in

ESPEAK = shutil.which("espeak-ng") or "/usr/bin/espeak-ng"

SCRIPT = [
    "Welcome back to the show, today we talk about money.",
    "Here's the secret nobody tells you about saving.",
    "Most people make the same mistake every single month.",
    "They spend first and save whatever is left over.",
    "What if you flipped that around?",
    "Put ten percent away the day you get paid.",
    "It sounds too simple to work, but it does.",
    "I tried it for a year and it changed everything.",
    "My savings grew faster than I ever thought possible.",
    "So start this month and see what happens.",
    "Thanks for listening, and see you next time.",
]
GAP = 0.5  # silence after each sentence

# Run the engine with only the search path for tools, so that the stand-ins
# win over any whisper-cli or yt-dlp installed in the usual places.
WRAP = ("import sys; sys.path.insert(0, %r); import engine; engine.PATHS = (); "
        "sys.exit(engine.main(sys.argv[1:]))" % KIT)

WHISPER = r"""#!/usr/bin/python3
# stand-in for whisper-cli: checks the sound it is given and writes the
# words it was told to hear as whisper.json
import json, sys, wave
args = sys.argv[1:]
with open({log!r}, "a") as f:
    f.write(json.dumps(args) + "\n")
opt = {{args[k]: args[k + 1] for k in range(0, len(args) - 1) if args[k].startswith("-")}}
with wave.open(opt["-f"]) as w:
    if (w.getframerate(), w.getnchannels(), w.getsampwidth()) != (16000, 1, 2):
        print("ERROR: not 16 kHz mono", file=sys.stderr)
        sys.exit(1)
print("whisper_init_from_file: loading model", file=sys.stderr)
for pct in (0, 40, 100):
    print("whisper_print_progress_callback: progress = %3d%%" % pct, file=sys.stderr, flush=True)
fail = {fail!r}
if fail:
    print("whisper_full: " + fail, file=sys.stderr)
    sys.exit(3)
with open({doc!r}, "rb") as f:
    doc = f.read()
with open(opt["-of"] + ".json", "wb") as f:
    f.write(doc)
"""

YTDLP = r"""#!/usr/bin/python3
# stand-in for yt-dlp: metadata with -j, else a download of a made video
import json, os, shutil, sys
args = sys.argv[1:]
with open({log!r}, "a") as f:
    f.write(json.dumps(args) + "\n")
if "-j" in args:
    meta = {meta!r}
    if meta is None:
        print("ERROR: [youtube] abc: Video unavailable", file=sys.stderr)
        sys.exit(1)
    print(json.dumps(meta))
    print("{{\"second\": \"line\"}}")
    sys.exit(0)
count = {count!r}
n = int(open(count).read()) + 1 if os.path.exists(count) else 1
open(count, "w").write(str(n))
print("[youtube] abc: Downloading webpage")
print("[download]   0.0% of    1.00MiB at  Unknown B/s ETA Unknown", flush=True)
print("[download]  45.5% of    1.00MiB at    2.00MiB/s ETA 00:01", flush=True)
if n <= {fails!r}:
    print("ERROR: unable to download video data: HTTP Error 403: Forbidden", file=sys.stderr)
    sys.exit(1)
print("[download] 100% of    1.00MiB in 00:00:01")
if {leave!r}:
    out = args[args.index("-o") + 1].replace("%(ext)s", "mp4")
    shutil.copyfile({video!r}, out)
    open(out[:-3] + "f251.webm.tmp", "w").write("x")
"""


def spoken_sentences(folder):
    """Each sentence spoken by espeak-ng; (sentence, wav, seconds)."""
    out = []
    for k, text in enumerate(SCRIPT):
        wav = folder / ("s%02d.wav" % k)
        subprocess.run([ESPEAK, "-v", "en", "-s", "170", "-w", str(wav), text], check=True,
                       capture_output=True, timeout=60)
        with wave.open(str(wav)) as w:
            out.append((text, wav, w.getnframes() / w.getframerate()))
    return out


def transcription(spoken):
    """What a recogniser would hear: each word timed inside its sentence,
    punctuation as tokens of their own, and a mark in every pause."""
    items, words, t = [], [], 0.0
    for text, _, secs in spoken:
        parts = text.split()
        weights = [len(p) + 1 for p in parts]
        at = t
        for part, weight in zip(parts, weights):
            span = secs * weight / sum(weights)
            bare = part.rstrip(".,?")
            a, b = round(at * 1000), round((at + span * 0.9) * 1000)
            items.append({"timestamps": {}, "offsets": {"from": a, "to": b}, "text": " " + bare})
            if bare != part:
                items.append({"offsets": {"from": b, "to": b + 10}, "text": part[len(bare):]})
            words.append([round(a / 1000, 3), round(max(b / 1000, a / 1000 + 0.08), 3), part])
            at += span
        items.append({"offsets": {"from": round((t + secs) * 1000), "to": round((t + secs + GAP) * 1000)},
                      "text": " [BLANK_AUDIO]"})
        t += secs + GAP
    return items, words, t


@pytest.fixture(scope="session")
def talk(tmp_path_factory):
    if not os.path.exists(ESPEAK):
        pytest.skip("needs espeak-ng")
    d = tmp_path_factory.mktemp("talk")
    spoken = spoken_sentences(d)
    items, words, dur = transcription(spoken)
    parts = []
    for _, wav, _ in spoken:
        parts += ["-i", str(wav)]
    inputs = "".join("[%d:a]apad=pad_dur=%s[p%d];" % (k, GAP, k) for k in range(len(spoken)))
    chain = "".join("[p%d]" % k for k in range(len(spoken)))
    video = d / "talk.mp4"
    ffmpeg(*parts, "-f", "lavfi", "-i", "testsrc2=size=192x108:rate=25",
           "-filter_complex", inputs + chain + "concat=n=%d:v=0:a=1[a]" % len(spoken),
           "-map", "%d:v" % len(spoken), "-map", "[a]", "-t", "%.3f" % dur,
           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", str(video))
    mute = d / "mute.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "12", "-c:v", "libx264", str(mute))
    lengths = {}
    for secs in ("9.9", "10"):
        lengths[secs] = d / ("len%s.mkv" % secs)
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-f", "lavfi", "-i", "sine=sample_rate=16000",
               "-t", secs, "-c:v", "libx264", "-c:a", "pcm_s16le", str(lengths[secs]))
    doc = d / "heard.json"
    doc.write_text(json.dumps({"result": {"language": "en"}, "transcription": items}))
    return {"video": video, "mute": mute, "len": lengths, "doc": doc, "words": words, "dur": dur}


def whisper_stand_in(world, doc, fail=""):
    log = world["tmp"] / "whisper.log"
    stand_in(world["bin"], "whisper-cli", body=WHISPER.format(log=str(log), doc=str(doc), fail=fail))
    return log


def heard(world, words):
    doc = world["tmp"] / ("heard-%d.json" % len(words))
    items = [{"offsets": {"from": round(a * 1000), "to": round(b * 1000)}, "text": " " + t} for a, b, t in words]
    doc.write_text(json.dumps({"transcription": items}))
    return doc


def run(args, world):
    proc = subprocess.run(["/usr/bin/python3", "-c", WRAP, *args], env=world["env"], capture_output=True,
                          text=True, timeout=120, stdin=subprocess.DEVNULL)
    return Result(proc)


def job_files(world, job):
    folder = world["tmp"] / "jobs" / job
    return sorted(os.listdir(folder)) if folder.is_dir() else None


def sequence(lines):
    return [(m["t"], m.get("k"), m.get("s")) for m in lines if m["t"] != "pct"]


FILE_STEPS = [("step", "get", "on"), ("source", None, None), ("step", "get", "ok"),
              ("step", "speech", "on"), ("step", "speech", "ok"), ("step", "find", "on"),
              ("moments", None, None)]


def test_prepare_a_spoken_video(world, talk):
    log = whisper_stand_in(world, talk["doc"])
    got = run(["prepare", "job-1", "--src", str(talk["video"]), "--name", "Money talk.MP4"], world)
    assert got.code == 0, got.out + got.err
    assert sequence(got.lines) == FILE_STEPS
    assert got.lines[0]["note"] == "Reading the video" and got.lines[2]["note"] == "Done"
    assert got.lines[3]["note"] == "Reading the sound"
    source = got.lines[1]
    assert list(source) == ["t", "name", "dur", "w", "h", "thumb"]
    assert (source["name"], source["w"], source["h"]) == ("Money talk", 192, 108)
    assert source["dur"] == pytest.approx(talk["dur"], abs=0.1)
    assert source["thumb"].startswith("data:image/jpeg;base64,/9j/")
    assert [m["v"] for m in got.lines if m["t"] == "pct"] == [0.0, 40.0, 100.0]
    assert all(m["k"] == "speech" for m in got.lines if m["t"] == "pct")

    folder = world["tmp"] / "jobs" / "job-1"
    args = json.loads(log.read_text().splitlines()[0])
    assert args == ["-m", str(world["pack"] / "speech" / "ggml-tiny.bin"), "-f", str(folder / "audio.wav"),
                    "-l", "auto", "-ml", "1", "-sow", "-oj", "-of", str(folder / "whisper"), "-pp", "-np"]
    assert job_files(world, "job-1") == ["job.json"]  # the sound and the word list are gone

    job = json.loads((folder / "job.json").read_text())
    assert list(job) == ["src", "name", "info", "words", "lang"]
    assert (job["src"], job["name"], job["lang"]) == (str(talk["video"]), "Money talk", "en")
    assert job["info"] == {"w": 192, "h": 108, "fps": 25, "dur": source["dur"], "sound": True}
    assert job["words"] == talk["words"]  # punctuation joined on, marks left out
    said = [m for m in got.lines if m["t"] != "pct"][4]
    assert (said["words"], said["lang"]) == (len(talk["words"]), "en")
    assert said["mins"] == pytest.approx(source["dur"] / 60)

    moments = got.lines[-1]
    assert (moments["want"], moments["lang"]) == (3, "en")
    found = moments["list"]
    assert found and len(found) <= 6
    assert [m["id"] for m in found] == ["c%d" % (k + 1) for k in range(len(found))]
    assert [m["score"] for m in found] == sorted((m["score"] for m in found), reverse=True)
    first_word = {}
    for text in SCRIPT:
        first_word[text] = sum(len(t.split()) for t in SCRIPT[:SCRIPT.index(text)])
    for m in found:
        assert list(m) == ["id", "start", "end", "score", "title", "text"]
        assert 46 <= m["score"] <= 98
        assert 18 <= m["end"] - m["start"] <= 58 + 0.65
        # a run of whole sentences of the script, padded a little into the pauses
        assert m["text"] in " ".join(SCRIPT) and m["text"].endswith((".", "?"))
        first = next(s for s in SCRIPT if m["text"].startswith(s))
        a = talk["words"][first_word[first]][0]
        assert a - 0.205 <= m["start"] <= a  # two decimals
        assert m["title"].rstrip("?") in m["text"]
    for a in found:
        for b in found:
            if a is not b:
                assert min(a["end"], b["end"]) - max(a["start"], b["start"]) < 1.0 + 0.65
    # the best stretch opens with the line made to catch the ear
    assert found[0]["text"].startswith(SCRIPT[1]) and found[0]["title"] == SCRIPT[1].rstrip(".")


def test_english_only_model_asks_for_english(world, talk):
    os.rename(world["pack"] / "speech" / "ggml-tiny.bin", world["pack"] / "speech" / "ggml-tiny.en.bin")
    log = whisper_stand_in(world, talk["doc"])
    got = run(["prepare", "job-2", "--src", str(talk["video"])], world)
    assert got.code == 0, got.out
    args = json.loads(log.read_text().splitlines()[0])
    assert args[args.index("-l") + 1] == "en"
    assert got.lines[1]["name"] == "talk"


@pytest.mark.parametrize("case, message, files", [
    ("missing", "the video is not there any more", []),
    ("empty-url", "the video is not there any more", []),  # an empty link counts as none
    ("folder", "the video is not there any more", []),
    ("neither", "ValueError: prepare needs --src FILE or --url LINK", []),
    ("mute", "this video has no sound, so there is nothing to find moments in", []),
    ("short", "this video is too short to cut clips from", []),
    ("junk", None, []),
])
def test_prepare_refusals_after_the_first_step(world, talk, media, case, message, files):
    whisper_stand_in(world, talk["doc"])
    src = {"missing": ["--src", str(world["tmp"] / "gone.mp4")], "neither": [],
           "empty-url": ["--url", "", "--src", str(world["tmp"] / "gone.mp4")], "folder": ["--src", str(world["tmp"])],
           "mute": ["--src", str(talk["mute"])], "short": ["--src", str(talk["len"]["9.9"])],
           "junk": ["--src", str(media["junk"])]}[case]
    got = run(["prepare", "job-3"] + src, world)
    assert got.code == 1
    assert sequence(got.lines) == [("step", "get", "on"), ("error", None, None)]
    if message:
        assert got.lines[-1]["message"] == message
    else:
        assert got.lines[-1]["message"].startswith("this video could not be read: ")
    assert job_files(world, "job-3") == files


@pytest.mark.parametrize("args, message", [
    (["prepare", "job-4", "--url", "https://example.com/watch?v=1"], "use a YouTube, Vimeo or Twitch link"),
    (["prepare", "job-4", "--url", "https://notvimeo.com/1"], "use a YouTube, Vimeo or Twitch link"),
    (["prepare", "Job_4", "--src", "/nowhere.mp4"], "that is not a clipping job"),
    (["prepare", "../x", "--src", "/nowhere.mp4"], "that is not a clipping job"),
])
def test_prepare_refusals_before_any_step(world, talk, args, message):
    whisper_stand_in(world, talk["doc"])
    got = run(args, world)
    assert (got.code, got.lines) == (1, [{"t": "error", "message": message}])
    assert not (world["tmp"] / "x").exists()
    assert job_files(world, "Job_4") is None


def test_prepare_needs_its_tools(world, talk):
    os.remove(world["bin"] / "whisper-cli")
    os.remove(world["bin"] / "yt-dlp")
    got = run(["prepare", "job-5", "--url", "https://youtu.be/abc"], world)
    assert got.lines == [{"t": "error", "message": "needs whisper.cpp, yt-dlp on this computer"}]
    got = run(["prepare", "job-5", "--src", str(talk["video"])], world)
    assert got.lines == [{"t": "error", "message": "needs whisper.cpp on this computer"}]
    assert job_files(world, "job-5") is None


def test_ten_seconds_is_long_enough(world, talk):
    whisper_stand_in(world, heard(world, [[0.5 + k * 0.3, 0.7 + k * 0.3, "word"] for k in range(25)]))
    shutil.copyfile(talk["len"]["10"], world["home"] / "Ten s.MKV")
    got = run(["prepare", "job-6", "--src", "~/Ten s.MKV"], world)
    assert got.lines[1]["t"] == "source" and got.lines[1]["dur"] == 10.0
    assert got.code == 0, got.lines[-1]
    job = json.loads((world["tmp"] / "jobs" / "job-6" / "job.json").read_text())
    assert (job["src"], job["name"]) == (str(world["home"] / "Ten s.MKV"), "Ten s")


def test_a_transcription_failure_keeps_the_sound(world, talk):
    whisper_stand_in(world, talk["doc"], fail="ERROR: failed to process audio")
    got = run(["prepare", "job-7", "--src", str(talk["video"])], world)
    assert got.code == 1
    assert got.lines[-1]["message"] == "the speech could not be transcribed: whisper_full: ERROR: failed to process audio"
    assert job_files(world, "job-7") == ["audio.wav"]


def test_undecodable_bytes_in_the_word_list_are_replaced(world, talk):
    doc = world["tmp"] / "bytes.json"
    items = [{"offsets": {"from": 500 + k * 300, "to": 700 + k * 300}, "text": " word"} for k in range(25)]
    raw = json.dumps({"transcription": items}).encode()
    raw = raw.replace(b" word", b" caf\xe9", 1).replace(b" word", b" na\xc3\xafve", 1)
    doc.write_bytes(raw)
    whisper_stand_in(world, doc)
    got = run(["prepare", "job-11", "--src", str(talk["len"]["10"])], world)
    assert got.code == 0, got.lines[-1]
    job = json.loads((world["tmp"] / "jobs" / "job-11" / "job.json").read_text())
    assert job["words"][:2] == [[0.5, 0.7, "caf\ufffd"], [0.8, 1.0, "naïve"]]
    assert '"caf\\ufffd"], [0.8, 1.0, "na\\u00efve"]' in (world["tmp"] / "jobs" / "job-11" / "job.json").read_text()


def test_a_sound_that_cannot_be_read(world, talk):
    whisper_stand_in(world, talk["doc"])
    stand_in(world["bin"], "ffmpeg", body="""#!/bin/sh
for a in "$@"; do [ "$a" = -vn ] && { echo 'first' >&2; echo 'Error opening output file' >&2; exit 1; }; done
exec /usr/bin/ffmpeg "$@"
""")
    got = run(["prepare", "job-9", "--src", str(talk["video"])], world)
    assert got.code == 1
    assert sequence(got.lines)[-2:] == [("step", "speech", "on"), ("error", None, None)]
    assert got.lines[-1]["message"] == "the sound could not be read: Error opening output file"
    assert job_files(world, "job-9") == []


def test_a_word_list_that_is_not_json_is_an_unexpected_failure(world, talk):
    broken = world["tmp"] / "broken.json"
    broken.write_text('{"transcription": [')
    whisper_stand_in(world, broken)
    got = run(["prepare", "job-10", "--src", str(talk["video"])], world)
    assert got.code == 1
    assert got.lines[-1]["message"].startswith("JSONDecodeError: Expecting value")
    assert job_files(world, "job-10") == ["audio.wav", "whisper.json"]


def test_no_moments_of_that_length(world, talk):
    # plenty of words for the length, all in one short sentence: no stretch fits
    whisper_stand_in(world, heard(world, [[1 + k * 0.3, 1.2 + k * 0.3, "w"] for k in range(9)] + [[3.7, 4.0, "end."]]))
    got = run(["prepare", "job-8", "--src", str(talk["len"]["10"]), "--length", "90"], world)
    assert got.code == 1
    assert got.lines[-1]["message"] == "no moments of that length were found. Try Auto, or another length"
    assert job_files(world, "job-8") == []


def test_prepare_tidies_old_jobs_first(world, talk):
    whisper_stand_in(world, talk["doc"])
    jobs = world["tmp"] / "jobs"
    for k in range(5):
        (jobs / ("old-%d" % k)).mkdir(parents=True)
        os.utime(jobs / ("old-%d" % k), (1000 + k, 1000 + k))
    (jobs / "keep.txt").write_text("x")
    got = run(["prepare", "old-0", "--src", str(world["tmp"] / "gone.mp4")], world)
    assert got.lines[-1]["message"] == "the video is not there any more"
    assert sorted(os.listdir(jobs)) == ["keep.txt", "old-0", "old-2", "old-3", "old-4"]


# ---------------------------------------------------------------- links

META = {"title": "A talk about money", "duration": 44.5, "is_live": False}


@pytest.fixture
def linked(world, talk, monkeypatch, capsys):
    """Runs prepare inside this process, so the waits between attempts can be
    recorded instead of slept."""
    monkeypatch.setattr(eng, "PATHS", ())
    monkeypatch.setattr(eng, "own_group", lambda: None)
    waits = []
    monkeypatch.setattr(eng, "nap", waits.append)
    whisper_stand_in(world, talk["doc"])
    log = world["tmp"] / "ytdlp.log"

    def go(meta=META, fails=0, leave=True, link="https://www.youtube.com/watch?v=abc"):
        body = YTDLP.format(log=str(log), meta=meta, count=str(world["tmp"] / "count"), fails=fails,
                            leave=leave, video=str(talk["video"]))
        stand_in(world["bin"], "yt-dlp", body=body)
        code = eng.main(["prepare", "link-1", "--url", link, "--name", "ignored", "--src", "/nope.mp4"],
                        world["env"])
        lines = [json.loads(x) for x in capsys.readouterr().out.splitlines()]
        calls = [json.loads(x) for x in log.read_text().splitlines()] if log.exists() else []
        return code, lines, calls, waits

    return go


def test_link_download_runs_and_retries(world, linked):
    code, lines, calls, waits = linked(fails=2)
    assert code == 0, lines[-1]
    link = "https://www.youtube.com/watch?v=abc"
    folder = world["tmp"] / "jobs" / "link-1"
    assert calls[0] == ["-j", "--no-playlist", "--no-warnings", "--", link]
    download = ["--no-playlist", "--no-warnings", "--newline", "--ffmpeg-location", "/usr/bin",
                "-f", "bv*[height<=1080][vcodec^=avc1]+ba[ext=m4a]/bv*[height<=1080]+ba/b[height<=1080]/b",
                "--merge-output-format", "mp4", "-o", str(folder / "source.%(ext)s"), "--", link]
    assert calls[1:] == [download] * 3
    assert waits == [4.0, 8.0]
    assert lines[0] == {"t": "step", "k": "get", "s": "on", "note": "Reading the link"}
    assert lines[1] == {"t": "source", "name": "A talk about money", "dur": 44.5}
    pcts = [m["v"] for m in lines if m["t"] == "pct" and m["k"] == "get"]
    assert pcts == [0.0, 45.5] * 3 + [100.0]
    rest = [m for m in lines[2:] if not (m["t"] == "pct" and m["k"] == "get")]
    assert sequence(rest) == FILE_STEPS[1:]
    assert rest[0]["name"] == "A talk about money"
    job = json.loads((folder / "job.json").read_text())
    # the largest source file is the video
    assert (job["src"], job["name"]) == (str(folder / "source.mp4"), "A talk about money")
    assert sorted(os.listdir(folder)) == ["job.json", "source.f251.webm.tmp", "source.mp4"]


@pytest.mark.parametrize("meta, fails, leave, message, downloads", [
    (META, 5, True, "the video could not be downloaded: ERROR: unable to download video data: "
                    "HTTP Error 403: Forbidden", 3),
    (META, 0, False, "the video could not be downloaded", 1),
    (None, 0, True, "the link could not be opened: ERROR: [youtube] abc: Video unavailable", 0),
    (dict(META, is_live=True), 0, True, "this is still live. Try again when the stream has ended", 0),
    (dict(META, duration=14400.5), 0, True,
     "links work for videos up to 4 hours. Download this one and cut it first", 0),
])
def test_link_failures(world, linked, meta, fails, leave, message, downloads):
    code, lines, calls, waits = linked(meta=meta, fails=fails, leave=leave)
    assert code == 1 and lines[-1] == {"t": "error", "message": message}
    assert len(calls) == 1 + downloads
    assert waits == [4.0, 8.0][:max(downloads - 1, 0)]
    assert not any(m["t"] == "source" and "w" in m for m in lines)


@pytest.mark.parametrize("meta, name, dur", [
    ({"duration": 14400}, "Video", 14400.0),  # the longest allowed; no title
    ({"title": ""}, "Video", 0.0),            # no duration counts as 0
    ({"title": "Clip.webm", "duration": None}, "Clip.webm", 0.0),
])
def test_link_metadata(linked, meta, name, dur):
    code, lines, _, _ = linked(meta=meta)
    lines = [m for m in lines if m["t"] != "pct"]
    assert lines[1] == {"t": "source", "name": name, "dur": dur}
    assert lines[2]["t"] == "source" and lines[2]["name"] == ("Clip" if name == "Clip.webm" else name)
    assert code == 0


# ---------------------------------------------------------------- a real recogniser

def real_recogniser():
    """An installed whisper-cli and a ggml model in the folders the engine reads."""
    path = eng.find_tool("whisper-cli", eng.kit_dir(), 0, os.environ.get("PATH"))
    found = eng.model()
    return (path, found) if path and found else None


@pytest.mark.skipif(real_recogniser() is None, reason="needs whisper-cli and a ggml speech model")
def test_prepare_with_the_real_recogniser(world, tmp_path):
    path, found = real_recogniser()
    line = "Here's the secret nobody tells you about saving money every month."
    wav = tmp_path / "line.wav"
    subprocess.run([ESPEAK, "-v", "en", "-s", "150", "-w", str(wav), line], check=True, timeout=60)
    video = tmp_path / "line.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-stream_loop", "3", "-i", str(wav),
           "-af", "apad=pad_dur=1", "-shortest", "-c:v", "libx264", "-c:a", "aac", str(video))
    os.remove(world["bin"] / "whisper-cli")
    os.remove(world["pack"] / "speech" / "ggml-tiny.bin")
    os.symlink(found, world["pack"] / "speech" / os.path.basename(found))
    world["env"]["PATH"] = os.path.dirname(path) + ":" + world["env"]["PATH"]
    got = run(["prepare", "real-1", "--src", str(video), "--length", "30"], world)
    said = [m for m in got.lines if m["t"] == "step" and m["k"] == "speech" and m["s"] == "ok"]
    assert said and said[0]["words"] >= 8, got.lines[-1]
    job = json.loads((world["tmp"] / "jobs" / "real-1" / "job.json").read_text())
    heard_words = " ".join(w[2] for w in job["words"]).lower()
    assert "secret" in heard_words and "saving" in heard_words


WAITING = r"""#!/usr/bin/python3
# stand-in for whisper-cli that says it has started, then waits to be let go
import sys
args = sys.argv[1:]
out = args[args.index("-of") + 1] + ".json"
with open({ready!r}, "w") as f:
    f.write("started\n")
with open({go!r}) as f:
    f.read()
with open({doc!r}, "rb") as src, open(out, "wb") as dst:
    dst.write(src.read())
"""


def test_a_job_whose_prepare_runs_is_never_tidied_away(world, talk):
    import select
    ready, go = world["tmp"] / "ready", world["tmp"] / "go"
    os.mkfifo(ready)
    os.mkfifo(go)
    stand_in(world["bin"], "whisper-cli", body=WAITING.format(ready=str(ready), go=str(go), doc=str(talk["doc"])))
    jobs = world["tmp"] / "jobs"
    (jobs / "slow-1").mkdir(parents=True)
    shutil.copyfile(talk["video"], jobs / "slow-1" / "upload.mp4")
    slow = subprocess.Popen(["/usr/bin/python3", "-c", WRAP, "prepare", "slow-1", "--src",
                             str(jobs / "slow-1" / "upload.mp4")], env=world["env"], stdout=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True)
    started = False
    try:
        fd = os.open(ready, os.O_RDONLY | os.O_NONBLOCK)
        try:
            while not started:
                assert slow.poll() is None, slow.stdout.read()  # ended before the recogniser
                started = bool(select.select([fd], [], [], 1)[0] and os.read(fd, 100))
        finally:
            os.close(fd)
        # the recogniser runs: four newer prepares come and go meanwhile
        os.utime(jobs / "slow-1", (1000, 1000))
        for k in range(4):
            got = run(["prepare", "new-%d" % k, "--src", str(world["tmp"] / "gone.mp4")], world)
            assert got.lines[-1]["message"] == "the video is not there any more"
            os.utime(jobs / ("new-%d" % k), (2000 + k, 2000 + k))
        assert sorted(os.listdir(jobs)) == ["new-0", "new-1", "new-2", "new-3", "slow-1"]
        assert (jobs / "slow-1" / "upload.mp4").is_file()
    finally:
        if started:
            with open(go, "w") as f:
                f.write("go\n")
        else:
            slow.kill()
        out, _ = slow.communicate(timeout=120)
    lines = [json.loads(x) for x in out.splitlines()]
    assert slow.returncode == 0 and lines[-1]["t"] == "moments", lines[-1]
    assert job_files(world, "slow-1") == ["job.json", "upload.mp4"]

    # once the run is over the job is judged by its age like any other
    os.utime(jobs / "slow-1", (1000, 1000))
    run(["prepare", "new-4", "--src", str(world["tmp"] / "gone.mp4")], world)
    assert sorted(os.listdir(jobs)) == ["new-1", "new-2", "new-3", "new-4"]
