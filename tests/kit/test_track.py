"""Face following on real pictures: a face photograph moving across generated
shots, photographs cut into shots searched on several threads, and what
happens when OpenCV's face cascades are not installed."""

import json
import os
import threading

import pytest

import engine as eng
from conftest import engine, ffmpeg, in_namespace, needs_unshare
from test_probe import decode

FACE = os.path.join(os.path.dirname(__file__), "data", "face.jpg")
SHOT_SECONDS = 5
SPEED = 160  # pixels per second across the 1280-wide picture
SIDE = 240  # the face picture's size in the video


@pytest.fixture(scope="module")
def face_video(tmp_path_factory):
    """Two 5 s shots of 1280 x 720: the face glides right over a dark
    background, then after a hard cut glides back left over a light one."""
    out = tmp_path_factory.mktemp("faces") / "faces.mp4"
    d = SHOT_SECONDS
    graph = ("[2]scale=%d:%d,split[f1][f2];"
             "[0][f1]overlay=x='100+%d*t':y=240:shortest=1[a];"
             "[1][f2]overlay=x='900-%d*t':y=240:shortest=1[b];"
             "[a][b]concat=n=2:v=1[v]") % (SIDE, SIDE, SPEED, SPEED)
    ffmpeg("-f", "lavfi", "-i", "color=c=0x303040:s=1280x720:r=25:d=%d" % d,
           "-f", "lavfi", "-i", "color=c=0xd0d0c0:s=1280x720:r=25:d=%d" % d,
           "-loop", "1", "-framerate", "25", "-i", FACE,
           "-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast",
           "-pix_fmt", "yuv420p", str(out))
    return out


def face_job(world, video, name="face-1"):
    folder = world["tmp"] / "jobs" / name
    folder.mkdir(parents=True)
    record = {"src": str(video), "name": "faces", "info": eng.probe(str(video)).record(),
              "words": [[0.5, 0.9, "Look"], [6.0, 6.4, "back"]], "lang": "en"}
    (folder / "job.json").write_text(json.dumps(record))
    return folder


PICK = {"id": "c1", "start": 0, "end": 2 * SHOT_SECONDS, "score": 90, "title": "Faces"}


def test_finish_follows_a_moving_face_and_jumps_at_the_cut(world, face_video):
    job = face_job(world, face_video)
    res = engine(["finish", "face-1", "--picks", "-"], world["env"], input=json.dumps([PICK]))
    assert res.code == 0, res.err
    assert [m["t"] for m in res.lines] == ["step", "clip", "done"]
    clip = res.lines[1]["clip"]
    pts = clip["pts"]
    assert clip["face"] is True
    hw = eng.half(clip, "9:16")
    assert round(hw, 4) == 0.1582
    assert all(hw - 1e-4 <= x <= 1 - hw + 1e-4 for _, x in pts)

    cut = next(i for i in range(1, len(pts)) if pts[i][0] - pts[i - 1][0] <= 0.002)
    assert pts[cut][0] == pytest.approx(SHOT_SECONDS, abs=0.5)
    first, second = pts[:cut], pts[cut:]
    assert all(b[1] >= a[1] for a, b in zip(first, first[1:])) and first[-1][1] - first[0][1] > 0.25
    assert all(b[1] <= a[1] for a, b in zip(second, second[1:])) and second[0][1] - second[-1][1] > 0.25
    # the cut-out sits near the face: its centre starts at (100 + 120) / 1280
    assert eng.where(pts, 1.0) == pytest.approx((100 + SIDE / 2 + SPEED) / 1280, abs=0.1)
    assert eng.where(pts, 9.0) == pytest.approx((900 + SIDE / 2 - 4 * SPEED) / 1280, abs=0.1)
    # at most one point a second, and the two of the cut
    assert len(pts) <= 2 * SHOT_SECONDS + 2

    w, h = decode(clip["thumb"])
    assert h == 280 and w == pytest.approx(280 * 2 * hw * 1280 / 720, abs=2)
    assert json.loads((job / "clips.json").read_text())[0]["pts"] == pts


def test_a_whole_width_cut_out_never_follows(world, face_video):
    face_job(world, face_video)
    res = engine(["finish", "face-1", "--picks", "-", "--format", "16:9"], world["env"],
                 input=json.dumps([PICK]))
    assert res.code == 0, res.err
    clip = res.lines[1]["clip"]
    assert (clip["pts"], clip["face"]) == ([[0, 0.5]], False)


def test_a_video_ffmpeg_cannot_read_gives_the_centred_path(world, face_video, media):
    job = face_job(world, face_video)
    record = json.loads((job / "job.json").read_text())
    record["src"] = str(media["junk"])
    (job / "job.json").write_text(json.dumps(record))
    res = engine(["finish", "face-1", "--picks", "-"], world["env"], input=json.dumps([PICK]))
    assert res.code == 0, res.err
    clip = res.lines[1]["clip"]
    assert (clip["pts"], clip["face"], clip["thumb"]) == ([[0, 0.5]], False, "")


@needs_unshare
def test_missing_cascades_are_a_missing_item(world, face_video):
    job = face_job(world, face_video)
    (job / "clips.json").write_text("[]")
    empty = "/usr/bin/mount -t tmpfs none /usr/share/opencv4/haarcascades"
    python = ["/usr/bin/python3", eng.__file__]

    res = in_namespace([empty], python + ["check"], world["env"])
    assert res.code == 0, res.err
    assert "OpenCV for Python" in res.lines[0]["missing"]

    (job / "picks.json").write_text(json.dumps([PICK]))
    res = in_namespace([empty], python + ["finish", "face-1", "--picks", str(job / "picks.json")], world["env"])
    assert res.code == 1, res.err
    assert res.lines == [{"t": "step", "k": "frame", "s": "on"},
                         {"t": "error", "message": "needs OpenCV for Python on this computer"}]
    assert (job / "clips.json").read_text() == "[]"

    # without face following the cascades are not needed
    res = in_namespace([empty], python + ["finish", "face-1", "--picks", str(job / "picks.json"), "--faces", "0"],
                       world["env"])
    assert res.code == 0, res.err
    assert res.lines[1]["clip"]["pts"] == [[0, 0.5]]


def test_check_finds_the_installed_cascades(world):
    res = engine(["check"], world["env"])
    assert "OpenCV for Python" not in res.lines[0]["missing"]


@pytest.fixture(scope="module")
def photo_video(tmp_path_factory):
    """Two 4 s shots of 960 x 540 from photographs: two faces side by side
    over grass, then after a hard cut the coffee cup panned (texture, no face),
    so that frames give several hits each and the side detector runs."""
    skimage_data = pytest.importorskip("skimage.data")
    import cv2
    d = tmp_path_factory.mktemp("photos")
    for name in ("astronaut", "grass", "coffee"):
        picture = getattr(skimage_data, name)()
        cv2.imwrite(str(d / (name + ".png")), picture[..., ::-1] if picture.ndim == 3 else picture)
    out = d / "photos.mp4"
    graph = ("[1]scale=960:540,setsar=1,loop=-1:1,trim=duration=4[bg];"
             "[0]scale=400:400,loop=-1:1,split[f1][f2];"
             "[bg][f1]overlay=x='40+20*t':y=70:shortest=1[a];"
             "[a][f2]overlay=x='520-20*t':y=70:shortest=1,trim=duration=4[s1];"
             "[2]scale=1280:854,loop=-1:1,crop=960:540:x='30*t':y='20*t',trim=duration=4[s2];"
             "[s1][s2]concat=n=2:v=1,fps=25,format=yuv420p[v]")
    ffmpeg("-framerate", "25", "-i", str(d / "astronaut.png"), "-framerate", "25", "-i", str(d / "grass.png"),
           "-framerate", "25", "-i", str(d / "coffee.png"), "-filter_complex", graph, "-map", "[v]",
           "-c:v", "libx264", "-preset", "ultrafast", str(out))
    return out


def test_the_path_is_the_same_for_any_number_of_frame_workers(world, photo_video):
    job = face_job(world, photo_video)
    pick = dict(PICK, end=8)
    runs = []
    for workers in ("1", "4"):
        env = dict(world["env"], TALVENORO_FRAME_WORKERS=workers)
        res = engine(["finish", "face-1", "--picks", "-"], env, input=json.dumps([pick]))
        assert res.code == 0, res.err
        runs.append((res.lines, (job / "clips.json").read_bytes()))
    assert runs[0] == runs[1]
    clip = runs[0][0][1]["clip"]
    assert clip["face"] is True
    assert any(b[0] - a[0] <= 0.002 for a, b in zip(clip["pts"], clip["pts"][1:]))  # the cut


def numbered_frames(count, height, asked=None):
    """Analysis frames whose first byte is their number; `asked` records how
    many frames had been searched when each was taken."""
    for n in range(count):
        if asked is not None:
            asked(n)
        frame = bytearray(eng.TRACK_W * height)
        frame[0] = n
        yield bytes(frame)


def test_frames_are_searched_on_several_threads_at_once_and_kept_in_order(monkeypatch):
    workers = 3
    together = threading.Barrier(workers, timeout=60)

    def frame_hits(frame, smallest):
        together.wait()  # only passes when `workers` frames are searched at the same time
        return [(int(frame[0, 0]) / 100, 0.1)]

    monkeypatch.setattr(eng, "frame_hits", frame_hits)
    hits, cuts = eng.detect(numbered_frames(4 * workers, 36), 36, workers)
    assert hits == [[(n / 100, 0.1)] for n in range(4 * workers)]
    assert cuts == []


def test_frames_read_ahead_of_the_search_are_bounded(monkeypatch):
    workers = 2
    bound = 2 * workers
    lock = threading.Lock()
    searched, early = [0], []
    beyond = threading.Event()

    def frame_hits(frame, smallest):
        beyond.wait(timeout=1)  # a reader that does not wait for results takes the next frame at once
        with lock:
            searched[0] += 1
        return []

    def asked(n):
        if n == bound:
            with lock:
                if searched[0] == 0:
                    early.append(n)
            beyond.set()

    monkeypatch.setattr(eng, "frame_hits", frame_hits)
    hits, _ = eng.detect(numbered_frames(3 * bound, 36, asked), 36, workers)
    assert len(hits) == 3 * bound
    assert early == []


@pytest.mark.parametrize("value, want", [
    ("3", 3), ("1", 1), (" 2 ", 2), ("1000", "most"),
    ("", None), ("0", None), ("-2", None), ("two", None), ("²", None), ("1.5", None),
])
def test_the_frame_workers_come_from_the_processors_unless_set(value, want):
    processors = min(len(os.sched_getaffinity(0)), eng.MOST_FRAME_WORKERS)
    want = eng.MOST_FRAME_WORKERS if want == "most" else want or processors
    assert eng.frame_workers({"TALVENORO_FRAME_WORKERS": value}) == want
    assert eng.frame_workers({}) == processors
