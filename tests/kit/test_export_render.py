"""`media` and `export` with real ffmpeg and libass on a generated video."""

import json
import os
import subprocess

import pytest

import engine as eng
from conftest import FFMPEG, KIT, engine, ffmpeg, in_namespace, needs_unshare

FFPROBE = "/usr/bin/ffprobe"
WORDS = [[0.0, 0.3, "The"], [0.35, 0.8, "secret"], [0.85, 1.2, "is"], [1.25, 1.6, "out."]]


@pytest.fixture(scope="session")
def source(tmp_path_factory):
    """Eight seconds of 16:9 picture with sound."""
    path = tmp_path_factory.mktemp("source") / "talk.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi",
           "-i", "sine=frequency=440:sample_rate=48000", "-t", "8",
           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", str(path))
    return path


def record(cid, start, end, title="The secret is out?", fmt="16:9", pts=None):
    return {"id": cid, "start": start, "end": end, "score": 80, "title": title, "words": WORDS,
            "pts": pts or [[0, 0.5]], "face": False, "format": fmt, "w": 320, "h": 180, "fps": 25}


@pytest.fixture
def job(world, source):
    folder = world["tmp"] / "jobs" / "job-1"
    folder.mkdir(parents=True)
    info = {"w": 320, "h": 180, "fps": 25, "dur": 8.0, "sound": True}
    (folder / "job.json").write_text(json.dumps({"src": str(source), "name": "Talk: one?", "info": info,
                                                 "words": [], "lang": "en"}))
    clips = [record("c1", 1.2, 2.2), record("c2", 4.0, 5.0), record("c3", 5.0, 6.0),
             record("tall", 2.0, 3.2, title="Nobody tells you the secret", fmt="9:16",
                    pts=[[0, 0.3], [0.5, 0.3], [1.0, 0.7]])]
    (folder / "clips.json").write_text(json.dumps(clips))
    return folder


def streams(path):
    out = subprocess.run([FFPROBE, "-v", "error", "-print_format", "json", "-show_streams", "-show_format",
                          str(path)], capture_output=True, text=True, check=True, timeout=60).stdout
    info = json.loads(out)
    video = next(s for s in info["streams"] if s["codec_type"] == "video")
    audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
    return video, audio, float(info["format"]["duration"])


def kinds(res):
    return [m["t"] for m in res.lines]


def export(world, *args):
    return engine(["export", "job-1", *args], world["env"])


# ---------------------------------------------------------------- media

@pytest.mark.parametrize("clip, lead", [("c1", 1.2), ("c2", 2.0)])
def test_media_is_cut_once_and_then_reused(world, job, clip, lead):
    res = engine(["media", "job-1", clip], world["env"])
    assert res.code == 0, res.err
    (msg,) = res.lines
    path = job / (clip + ".media.mp4")
    assert list(msg) == ["t", "id", "file", "path", "lead", "size", "caps", "w", "h", "fps", "dur"]
    assert (msg["id"], msg["file"], msg["path"], msg["lead"]) == (clip, clip + ".media.mp4", str(path), lead)
    assert (msg["size"], msg["w"], msg["h"], msg["fps"]) == (path.stat().st_size, 320, 180, 25)
    assert msg["dur"] == pytest.approx(1.0 + lead + 2.0, abs=0.08)
    assert list(msg["caps"]) == ["bold", "karaoke", "clean"]
    assert msg["caps"]["clean"] == [{"a": 0.0, "b": 1.9, "hi": 1,
                                     "w": [[0.0, "The"], [0.35, "secret"], [0.85, "is"], [1.25, "out."]]}]
    assert not (job / (clip + ".part.mp4")).exists()
    video, audio, _ = streams(path)
    assert (video["codec_name"], audio[0]["codec_name"], audio[0]["sample_rate"], audio[0]["channels"]) == \
        ("h264", "aac", "48000", 2)

    before = path.stat()
    again = engine(["media", "job-1", clip], world["env"])
    assert again.code == 0, again.err
    assert again.lines == res.lines
    after = path.stat()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


def test_media_failures(world, job):
    res = engine(["media", "job-1", "c9"], world["env"])
    assert (res.code, res.lines) == (1, [{"t": "error", "message": "that clip is not in this job any more"}])
    res = engine(["media", "JOB", "c1"], world["env"])
    assert res.lines == [{"t": "error", "message": "that is not a clipping job"}]
    res = engine(["media", "job-1", "c1", "c2"], world["env"])
    assert (res.code, res.out) == (2, "")

    record_ = json.loads((job / "job.json").read_text())
    record_["src"] = str(world["tmp"] / "gone.mp4")
    (job / "job.json").write_text(json.dumps(record_))
    res = engine(["media", "job-1", "c1"], world["env"])
    assert res.code == 1
    assert res.lines[0]["message"].startswith("the clip could not be cut: ")
    assert "No such file or directory" in res.lines[0]["message"]
    assert not (job / "c1.media.mp4").exists()

    (job / "clips.json").unlink()
    res = engine(["media", "job-1", "c1"], world["env"])
    assert res.lines[0]["message"].startswith("FileNotFoundError: ")


# ---------------------------------------------------------------- export

def test_three_clips_at_once_are_numbered_even_with_equal_titles(world, job):
    res = export(world, "c1", "c2", "c3", "--out", "~/out", "--captions", "karaoke")
    assert res.code == 0, res.err
    out = world["home"] / "out"
    names = ["%02d The secret is out.mp4" % n for n in (1, 2, 3)]
    assert sorted(os.listdir(out)) == names
    saved = [m for m in res.lines if m["t"] == "saved"]
    assert [(m["id"], m["name"], m["path"], m["file"]) for m in saved] == \
        [(c, n, str(out / n), "") for c, n in zip(("c1", "c2", "c3"), names)]
    assert [m["size"] for m in saved] == [(out / n).stat().st_size for n in names]
    assert res.lines[-1] == {"t": "done", "n": 3, "dir": str(out)}

    # per clip: a "pct" with 0 first, then progress that only grows, then "saved"
    for n, clip in enumerate(("c1", "c2", "c3"), 1):
        mine = [m for m in res.lines if m.get("id") == clip]
        assert mine[0] == {"t": "pct", "k": "export", "id": clip, "n": n, "of": 3, "v": 0.0}
        values = [m["v"] for m in mine if m["t"] == "pct"]
        assert values == sorted(values) and all(0 <= v <= 100 for v in values)
        assert mine[-1]["t"] == "saved"
    for name in names:
        video, audio, dur = streams(out / name)
        assert (video["width"], video["height"], video["codec_name"]) == (1920, 1080, "h264")
        assert audio and dur == pytest.approx(1.0, abs=0.1)
    assert not list(job.glob("*.export.mp4"))


def test_one_clip_twice_gets_a_second_name_and_canvas_names_its_file(world, job):
    first = export(world, "c1", "--out", "canvas", "--captions", "off", "--hook", "0")
    second = export(world, "c1", "--out", "canvas", "--captions", "off", "--hook", "0")
    assert (first.code, second.code) == (0, 0), first.err + second.err
    canvas = job / "canvas"
    for res, name in ((first, "The secret is out.mp4"), (second, "The secret is out 2.mp4")):
        (saved,) = [m for m in res.lines if m["t"] == "saved"]
        assert (saved["name"], saved["file"], saved["path"]) == (name, "canvas/" + name, str(canvas / name))
        assert res.lines[-1] == {"t": "done", "n": 1, "dir": str(canvas)}
    assert sorted(os.listdir(canvas)) == ["The secret is out 2.mp4", "The secret is out.mp4"]
    # nothing to draw: no script, no fonts
    assert not (job / "c1.ass").exists() and not (job / "fonts").exists()


def test_auto_goes_to_the_clips_folder_under_the_video_name(world, job):
    res = export(world, "c2", "--out", "auto", "--captions", "off", "--hook", "0")
    assert res.code == 0, res.err
    folder = world["home"] / "Movies" / "Talvenoro Clips" / "Talk one"
    assert os.listdir(folder) == ["The secret is out.mp4"]
    assert res.lines[-1] == {"t": "done", "n": 1, "dir": str(folder)}


def frame(path, at, start=0.0, cwd=None, vf=None, lavfi=False):
    """One picture as raw RGB bytes, `at` seconds after `start`: of a file (or
    a lavfi source), or of a filter over it (whose clock starts at `start`)."""
    argv = [FFMPEG, "-loglevel", "error", "-ss", "%.3f" % start] + (["-f", "lavfi"] if lavfi else []) + \
        ["-i", str(path), "-ss", "%.3f" % at, "-frames:v", "1"]
    argv += ["-vf", vf] if vf else []
    proc = subprocess.run(argv + ["-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True,
                          cwd=cwd, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def differing(a, b, rows):
    """Share of the pixels of a 1080-wide picture's rows that differ clearly."""
    import numpy
    x = numpy.frombuffer(a, numpy.uint8).reshape(-1, 1080, 3)[rows].astype(int)
    y = numpy.frombuffer(b, numpy.uint8).reshape(-1, 1080, 3)[rows].astype(int)
    return float((numpy.abs(x - y).max(axis=2) > 40).mean())


def test_tall_export_is_1080_by_1920_with_captions_in_inter(world, job):
    res = export(world, "tall", "--out", "canvas")
    assert res.code == 0, res.err
    (saved,) = [m for m in res.lines if m["t"] == "saved"]
    path = job / saved["file"]
    video, audio, dur = streams(path)
    assert (video["width"], video["height"]) == (1080, 1920)
    assert (audio[0]["sample_rate"], dur) == ("48000", pytest.approx(1.2, abs=0.1))
    script = (job / "tall.ass").read_text()
    assert script.startswith("[Script Info]\n") and "{\\rBoldHi}\\hSECRET\\h{\\r}" in script
    assert os.listdir(job / "fonts") == ["Inter-Bold.ttf"]
    assert (job / "fonts" / "Inter-Bold.ttf").read_bytes() == open(os.path.join(KIT, "Inter-Bold.ttf"), "rb").read()

    # The same picture drawn again from the source: without the script, and
    # with the script but no fonts folder, so libass falls back to another face.
    clip = next(c for c in json.loads((job / "clips.json").read_text()) if c["id"] == "tall")
    bare_vf = eng.picture_filter(clip)
    (job / "nofonts").mkdir()
    at = 0.5
    drawn = frame(path, at)
    src = json.loads((job / "job.json").read_text())["src"]
    plain = frame(src, at, 2.0, cwd=job, vf=bare_vf)
    fallback = frame(src, at, 2.0, cwd=job, vf=bare_vf + ",ass=tall.ass:fontsdir=nofonts")
    inter = frame(src, at, 2.0, cwd=job, vf=bare_vf + ",ass=tall.ass:fontsdir=fonts")
    captions = slice(1200, 1500)  # the bottom captions sit 460 pixels above the bottom edge
    hook = slice(250, 500)
    assert differing(drawn, plain, captions) > 0.05  # captions are drawn
    assert differing(drawn, plain, hook) > 0.03  # and so is the title
    # drawn as the fonts folder's Inter draws them (up to the encoder's loss), not in the fallback face
    same, other = differing(drawn, inter, captions), differing(drawn, fallback, captions)
    assert same < 0.04 and other > 3 * same, (same, other)


def test_a_failed_export_keeps_what_was_saved_and_sends_no_done(world, job):
    res = export(world, "c1", "c9", "--out", "~/out", "--captions", "off", "--hook", "0")
    assert res.code == 1
    assert kinds(res)[-2:] == ["saved", "error"]
    assert res.lines[-1]["message"] == "that clip is not in this job any more"
    assert os.listdir(world["home"] / "out") == ["01 The secret is out.mp4"]

    record_ = json.loads((job / "job.json").read_text())
    record_["src"] = str(world["tmp"] / "gone.mp4")
    (job / "job.json").write_text(json.dumps(record_))
    res = export(world, "c2", "--out", "~/out")
    assert kinds(res) == ["pct", "error"]
    assert res.lines[-1]["message"] == \
        "the clip could not be exported: %s: No such file or directory" % record_["src"]


@pytest.mark.parametrize("args, message", [
    (["export", "bad!", "c1", "--out", "canvas"], "that is not a clipping job"),
    (["export", "job-2", "c1", "--out", "canvas"], "FileNotFoundError: "),
])
def test_export_failures(world, job, args, message):
    res = engine(args, world["env"])
    assert res.code == 1
    assert res.lines[-1]["message"].startswith(message)


@pytest.mark.parametrize("args", [["export", "job-1", "c1"], ["export", "job-1", "--out", "canvas"],
                                  ["export", "job-1", "c1", "--ou", "canvas"]])
def test_export_command_line_refusals(world, job, args):
    res = engine(args, world["env"])
    assert (res.code, res.out) == (2, "")


STAND_IN = """#!/bin/sh
# an ffmpeg built without libass
for a in "$@"; do
  case "$a" in *ass=*) echo "[AVFilterGraph @ 0x5581] No such filter: 'ass'" >&2; exit 1;; esac
done
exec {real} "$@"
"""


@needs_unshare
def test_an_ffmpeg_without_the_subtitle_filter(world, job):
    real = world["tmp"] / "real-ffmpeg"
    real.write_text("")
    stand_in = world["tmp"] / "ffmpeg"
    stand_in.write_text(STAND_IN.format(real=real))
    stand_in.chmod(0o755)
    setup = ["/usr/bin/mount --bind %s %s" % (FFMPEG, real), "/usr/bin/mount --bind %s %s" % (stand_in, FFMPEG)]
    argv = ["/usr/bin/python3", os.path.join(KIT, "engine.py"), "export", "job-1", "c1", "--out", "canvas"]
    res = in_namespace(setup, argv, world["env"])
    assert kinds(res) == ["pct", "error"]
    assert res.lines[-1]["message"] == "captions need the full version of ffmpeg on this computer"

    res = in_namespace(setup, argv + ["--captions", "off", "--hook", "0"], world["env"])
    assert res.code == 0, res.err
    assert kinds(res)[-2:] == ["saved", "done"]
    assert os.path.getsize(job / "canvas" / "The secret is out.mp4") > 0


def test_titles_and_words_outside_ascii_without_a_locale(world, job):
    clips = json.loads((job / "clips.json").read_text())
    clips[0].update(title="Grüße — “so” 你好?", words=[[0.0, 0.4, "Grüße"], [0.45, 0.9, "你好"]])
    (job / "clips.json").write_text(json.dumps(clips))
    env = {k: v for k, v in world["env"].items() if k != "LANG"}
    res = engine(["export", "job-1", "c1", "--out", "canvas"], env)
    assert res.code == 0, res.err
    assert os.listdir(job / "canvas") == ["Grüße — “so” 你好.mp4"]
    script = (job / "c1.ass").read_text(encoding="utf-8")
    assert "{\\fad(0,160)}Grüße — “so” 你好?" in script and "\\hGRÜSSE\\h" in script
    res = engine(["media", "job-1", "c1"], env)
    assert res.lines[0]["caps"]["clean"][0]["w"] == [[0.0, "Grüße"], [0.45, "你好"]]


def test_clips_that_finish_made_go_straight_to_media_and_export(world, job):
    record_ = json.loads((job / "job.json").read_text())
    record_["words"] = [[2.1, 2.4, "Straight"], [2.5, 2.9, "through."]]
    (job / "job.json").write_text(json.dumps(record_))
    picks = [{"id": "m1", "start": 2.0, "end": 3.0, "score": 70, "title": "Straight through"}]
    res = engine(["finish", "job-1", "--picks", "-", "--format", "1:1"], world["env"], input=json.dumps(picks))
    assert res.code == 0, res.err
    res = engine(["media", "job-1", "m1"], world["env"])
    assert res.lines[0]["caps"]["karaoke"][0]["w"] == [[0.1, "Straight"], [0.5, "through"]]
    res = export(world, "m1", "--out", "canvas", "--captions", "clean")
    assert res.code == 0, res.err
    video, _, dur = streams(job / "canvas" / "Straight through.mp4")
    assert (video["width"], video["height"], dur) == (1080, 1080, pytest.approx(1.0, abs=0.1))
    assert "Dialogue: 0,0:00:00.10,0:00:01.20,Clean,,0,0,0,,Straight through." in (job / "m1.ass").read_text()


DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
BACKDROP = "0x000050"  # a dark blue that no caption colour comes near


def caption_picture(tmp_path, words, style, at):
    """The 1:1 frame at `at` seconds with a clip's captions drawn by libass, as
    rows of RGB pixels; Inter for Latin letters, DejaVu for Hebrew and Arabic."""
    import numpy
    clip = record("rtl", 0.0, 2.0, fmt="1:1")
    clip["words"] = words
    (tmp_path / "fonts").mkdir(exist_ok=True)
    for font in (os.path.join(KIT, "Inter-Bold.ttf"), DEJAVU):
        target = tmp_path / "fonts" / os.path.basename(font)
        if not target.exists():
            target.write_bytes(open(font, "rb").read())
    (tmp_path / "c.ass").write_text(eng.caption_script(clip, 1080, 1080, style, False), encoding="utf-8")
    data = frame("color=c=%s:s=1080x1080:r=25:d=2" % BACKDROP, at, cwd=tmp_path,
                 vf="ass=c.ass:fontsdir=fonts", lavfi=True)
    return numpy.frombuffer(data, numpy.uint8).reshape(1080, 1080, 3)[600:1080].astype(int)


def columns(mask):
    import numpy
    return numpy.nonzero(mask)[1]


@pytest.mark.skipif(not os.path.exists(DEJAVU), reason="needs fonts-dejavu-core")
@pytest.mark.parametrize("words, first_on", [
    (["no", "sweets"], "left"),
    (["לא", "מתוקים"], "right"),  # Hebrew: "not sweet"
    (["لا", "جميلة"], "right"),  # Arabic
], ids=["english", "hebrew", "arabic"])
@pytest.mark.parametrize("style", ["bold", "karaoke", "clean"])
def test_captions_read_in_the_direction_of_their_script(tmp_path, words, first_on, style):
    # a short first word and a long second one, so that their order shows
    timed = [[0.0, 0.6, words[0]], [0.65, 1.2, words[1]]]
    px = caption_picture(tmp_path, timed, style, 0.3)
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    white = (r > 180) & (g > 180) & (b > 180)
    lime = (g > 200) & (r > 120) & (b < 130)
    assert white.sum() > 500, "no caption drawn"
    if style == "bold":  # the long word is stressed: a lime box; the short one is white
        first, second = columns(white).mean(), columns(lime).mean()
    elif style == "karaoke":  # in the first word's row only the first word is lit
        first, second = columns(lime).mean(), columns(white).mean()
    else:  # one colour: the long word carries most of the ink
        xs = columns(white)
        first, second = (xs.min() + xs.max()) / 2, xs.mean()
    assert (first > second) == (first_on == "right"), (first, second)


def test_scripts_without_right_to_left_text_keep_their_encoding():
    clip = record("c", 0.0, 2.0)
    clip["words"] = [[0.0, 0.4, "Grüße"], [0.45, 0.9, "你好"]]
    for style in ("bold", "karaoke", "clean"):
        script = eng.caption_script(clip, 1920, 1080, style, True)
        rows = [x for x in script.splitlines() if x.startswith("Style: ")]
        assert len(rows) == 5 and all(x.endswith(",1") for x in rows)
    clip["title"] = "שלום world"
    rows = [x for x in eng.caption_script(clip, 1920, 1080, "off", True).splitlines() if x.startswith("Style: ")]
    assert len(rows) == 5 and all(x.endswith(",-1") for x in rows)


OUTSIDE = "that moment is not inside the video"
# (case, start, end, the video's length as the job knows it, the message or None to accept)
PICKS = [
    ("past the end", 9.0, 12.0, 8.0, OUTSIDE),
    ("at the end", 8.0, 9.0, 8.0, OUTSIDE),
    ("zero length", 3.0, 3.0, 8.0, OUTSIDE),
    ("negative", -1.0, 2.0, 8.0, OUTSIDE),
    ("start after end", 5.0, 4.0, 8.0, OUTSIDE),
    ("partly past the end", 7.0, 9.5, 8.0, None),  # held at the end: 1 s of video
    # the job's length is the sound's, longer than the picture: only ffmpeg can tell
    ("past the picture", 10.5, 11.5, 12.0, "no picture came out"),
]


def set_length(job, dur):
    record_ = json.loads((job / "job.json").read_text())
    record_["info"]["dur"] = dur
    (job / "job.json").write_text(json.dumps(record_))


def leftovers(job, world):
    out = world["home"] / "out"
    return sorted(p.name for p in job.iterdir() if p.suffix == ".mp4") + \
        (sorted(os.listdir(out)) if out.exists() else [])


@pytest.mark.parametrize("case, start, end, dur, message", PICKS, ids=[p[0] for p in PICKS])
def test_picks_outside_the_video(world, job, case, start, end, dur, message):
    set_length(job, dur)
    before = (job / "clips.json").read_text()
    pick = {"id": "p1", "start": start, "end": end, "score": 70, "title": "Out there"}
    res = engine(["finish", "job-1", "--picks", "-", "--format", "16:9"], world["env"], input=json.dumps([pick]))
    if message == OUTSIDE:
        assert (res.code, res.lines) == (1, [{"t": "error", "message": OUTSIDE}])
        assert (job / "clips.json").read_text() == before
    else:
        assert res.code == 0, res.lines
        (clip,) = [m["clip"] for m in res.lines if m["t"] == "clip"]
        assert (clip["start"], clip["end"]) == (start, min(end, dur))

    # the same stretch as a clip record, as a run of an older engine could have left it
    clips = json.loads(before) + [record("p1", start, end)]
    (job / "clips.json").write_text(json.dumps(clips))
    media = engine(["media", "job-1", "p1"], world["env"])
    saved = engine(["export", "job-1", "p1", "--out", "~/out", "--hook", "0"], world["env"])
    if message is None:
        assert (media.code, saved.code) == (0, 0), media.lines + saved.lines
        assert media.lines[0]["dur"] == pytest.approx(1.0 + 2.0, abs=0.1)  # lead 2, clip held at the end
        (got,) = [m for m in saved.lines if m["t"] == "saved"]
        video, _, length = streams(got["path"])
        assert video["width"] == 1920 and length == pytest.approx(1.0, abs=0.1)
        return
    for res, what in ((media, "cut"), (saved, "exported")):
        assert res.code == 1 and "saved" not in kinds(res) and "file" not in kinds(res)
        text = res.lines[-1]["message"]
        assert text == (OUTSIDE if message == OUTSIDE else "the clip could not be %s: %s" % (what, message))
    assert leftovers(job, world) == []  # nothing for a later call to take as done


def test_an_empty_editor_copy_left_behind_is_made_again(world, job):
    (job / "c1.media.mp4").write_bytes(b"\x00\x00\x00\x08free")
    res = engine(["media", "job-1", "c1"], world["env"])
    assert res.code == 0, res.lines
    video, audio, _ = streams(job / "c1.media.mp4")
    assert video["codec_name"] == "h264" and audio


def test_a_title_too_long_in_bytes_is_cut_before_the_encode(world, job):
    clips = json.loads((job / "clips.json").read_text())
    clips[0]["title"] = "\U0001F600" * 70  # 70 characters, 280 bytes
    (job / "clips.json").write_text(json.dumps(clips))
    name = "\U0001F600" * 62 + ".mp4"
    for expected in (name, name[:-4] + " 2.mp4"):  # the counter fits in as well
        res = export(world, "c1", "--out", "~/out", "--captions", "off")
        assert res.code == 0, res.lines
        (saved,) = [m for m in res.lines if m["t"] == "saved"]
        assert saved["name"] == expected and len(expected.encode()) <= 255
        assert os.path.getsize(saved["path"]) == saved["size"]
    assert not list(job.glob("*.export.mp4"))
