"""`finish`: clip records, frame paths and their failures."""

import json
import shutil

import pytest

import engine as eng
from conftest import CLIP_SH, engine
from test_probe import decode


@pytest.mark.parametrize("w, h, fmt, hw, vh", [
    (1920, 1080, "16:9", 0.5, 1.0),
    (1920, 1080, "9:16", 0.1582, 1.0),
    (1920, 1080, "1:1", 0.2812, 1.0),
    (1080, 1920, "9:16", 0.5, 1.0),
    (1080, 1920, "1:1", 0.5, 0.5625),
])
def test_half_and_height_share(w, h, fmt, hw, vh):
    info = {"w": w, "h": h}
    got = eng.half(info, fmt)
    assert round(got, 4) == hw
    assert round(eng.height_share(info, got, fmt), 4) == vh


def test_inside_holds_the_cut_out_in_the_picture():
    assert eng.inside([[0, 0.05], [1, 0.99], [2, 0.51234]], 0.1582) == [[0, 0.1582], [1, 0.8418], [2, 0.5123]]
    assert eng.inside([[0, 0.2]], 0.5) == [[0, 0.5]]


@pytest.mark.parametrize("t, x", [(-1, 0.2), (0, 0.2), (1, 0.4), (2, 0.6), (2.001, 0.9), (5, 0.9), (9, 0.9)])
def test_where(t, x):
    assert eng.where([[0, 0.2], [2, 0.6], [2.001, 0.9]], t) == pytest.approx(x)


def test_clip_words_take_those_that_start_inside():
    words = [[9.96, 10.5, "early"], [9.9, 10.2, "before"], [12.0, 25.0, "long"], [19.96, 20.5, "late"]]
    assert eng.clip_words(words, 10.0, 20.0) == [[0, 0.5, "early"], [2.0, 10.0, "long"]]


def still(x, n, w=0.1):
    return [[(x, w)] for _ in range(n)]


def moving(x0, step, n, w=0.1):
    return [[(x0 + step * i, w)] for i in range(n)]


@pytest.mark.parametrize("hits, cuts, pts, face", [
    ([], [], [[0, 0.5]], False),
    ([[]] * 8, [], [[0.0, 0.5]], False),
    (still(0.3, 8), [], [[0.0, 0.3]], True),
    ([[(0.3, 0.1)]] + [[]] * 9, [], [[0.0, 0.5]], False),  # one frame in ten is not enough
    ([[(0.3, 0.1)], [], [(0.31, 0.1)]] + [[]] * 7, [], [[0.0, 0.31]], True),
    # a slight drift is held still at its median
    (moving(0.40, 0.001, 40), [], [[0.0, 0.4195]], True),
    # a camera cut at frame 40 jumps 2 ms before it
    (still(0.3, 40) + still(0.7, 40), [40], [[0.0, 0.3], [9.998, 0.3], [10.0, 0.7]], True),
    (still(0.3, 40) + [[]] * 40, [40], [[0.0, 0.3], [9.998, 0.3], [10.0, 0.5]], True),
    # the group with the larger faces wins over a small one that came first
    ([[(0.2, 0.05), (0.7, 0.2)]] * 8, [], [[0.0, 0.7]], True),
    # hits more than 0.1 apart are different faces
    ([[(0.2, 0.1)]] * 5 + [[(0.8, 0.1)]] * 3, [], [[0.0, 0.2]], True),
])
def test_frame_path(hits, cuts, pts, face):
    assert eng.frame_path(hits, cuts) == (pts, face)


def test_frame_path_follows_a_moving_face_once_a_second():
    pts, face = eng.frame_path(moving(0.2, 0.015, 40), [])
    assert face
    assert [t for t, _ in pts] == [float(s) for s in range(10)]
    xs = [x for _, x in pts]
    assert xs == sorted(xs) and xs[0] < 0.25 and abs(xs[-1] - (0.2 + 0.015 * 36)) < 0.02


def test_frame_path_holds_until_a_second_before_a_move():
    hits = still(0.3, 24) + moving(0.3, 0.04, 8)[1:] + still(0.58, 17)
    pts, _ = eng.frame_path(hits, [])
    assert pts[0] == [0.0, 0.3]
    move = next(i for i, (_, x) in enumerate(pts) if x != 0.3)
    assert pts[move - 1][1] == 0.3 and pts[move][0] - pts[move - 1][0] == pytest.approx(1.0)
    assert pts[move - 1][0] > 0
    assert pts[-1][1] == pytest.approx(0.58, abs=0.01)


@pytest.fixture
def job(world, media):
    folder = world["tmp"] / "jobs" / "job-1"
    folder.mkdir(parents=True)
    src = world["tmp"] / "video.mp4"
    shutil.copy(media["plain"], src)
    record = {"src": str(src), "name": "video", "info": {"w": 160, "h": 96, "fps": 25, "dur": 2.0, "sound": True},
              "words": [[0.1, 0.4, "Hello"], [0.5, 0.9, "wörld."], [1.2, 1.9, "Again"]], "lang": "en"}
    (folder / "job.json").write_text(json.dumps(record))
    return folder


PICKS = [{"id": "c1", "start": 0.45, "end": 1.5, "score": 87.9, "title": "Wörld " + "x" * 100, "extra": 1},
         {"id": "c2", "start": 1.0, "end": 2.0, "score": 60, "title": "Again"}]


@pytest.mark.parametrize("fmt, hw", [("9:16", 0.1688), ("16:9", 0.5)])
def test_finish_sends_a_clip_per_pick_and_keeps_them_in_clips_json(world, job, fmt, hw):
    res = engine(["finish", "job-1", "--picks", "-", "--format", fmt], world["env"], launcher=CLIP_SH,
                 input=json.dumps(PICKS))
    assert res.code == 0, res.err
    assert [m["t"] for m in res.lines] == ["step", "clip", "clip", "done"]
    assert res.lines[0] == {"t": "step", "k": "frame", "s": "on"}
    assert res.lines[-1] == {"t": "done", "n": 2}
    first, second = res.lines[1], res.lines[2]
    assert (first["n"], first["of"], second["n"], second["of"]) == (1, 2, 2, 2)
    clip = first["clip"]
    assert list(clip) == ["id", "start", "end", "score", "title", "words", "pts", "face", "format", "w", "h",
                          "fps", "thumb"]
    assert (clip["id"], clip["start"], clip["end"], clip["score"]) == ("c1", 0.45, 1.5, 87)
    assert clip["title"] == ("Wörld " + "x" * 100)[:90]
    assert clip["words"] == [[0.05, 0.45, "wörld."], [0.75, 1.05, "Again"]]
    assert (clip["format"], clip["w"], clip["h"], clip["fps"]) == (fmt, 160, 96, 25)
    assert all(hw <= x <= 1 - hw for _, x in clip["pts"])
    assert decode(clip["thumb"])[1] == 280
    saved = (job / "clips.json").read_text()
    assert "\\u00f6" in saved  # stored escaped
    assert json.loads(saved) == [{k: v for k, v in m["clip"].items() if k != "thumb"} for m in res.lines[1:3]]


def test_finish_reads_picks_from_a_file_without_following_faces(world, job):
    picks = world["tmp"] / "picks.json"
    picks.write_text(json.dumps(PICKS[1:]))
    res = engine(["finish", "job-1", "--picks", str(picks), "--faces", "0"], world["env"])
    assert res.code == 0, res.err
    assert (res.lines[1]["clip"]["pts"], res.lines[1]["clip"]["face"]) == ([[0, 0.5]], False)


@pytest.mark.parametrize("args, picks, message", [
    (["finish", "Job-1", "--picks", "-"], PICKS, "that is not a clipping job"),
    (["finish", "job-2", "--picks", "-"], PICKS, "FileNotFoundError: [Errno 2] No such file or directory: "),
    (["finish", "job-1", "--picks", "-"], {"id": "c1"}, "ValueError: the picks must be a JSON list of objects"),
    (["finish", "job-1", "--picks", "-"], [{"id": "c1", "start": "0", "end": 1, "score": 1, "title": ""}],
     "ValueError: the picks must be a JSON list of objects"),
    (["finish", "job-1", "--picks", "-"], "[{", "JSONDecodeError: "),
    (["finish", "job-1", "--picks", "/nowhere/picks.json"], None, "FileNotFoundError: "),
])
def test_finish_failures_leave_clips_json_alone(world, job, args, picks, message):
    (job / "clips.json").write_text("[]")
    text = picks if isinstance(picks, str) else json.dumps(picks)
    res = engine(args, world["env"], input=text)
    assert res.code == 1
    (msg,) = res.lines
    assert msg["t"] == "error" and msg["message"].startswith(message), msg
    assert (job / "clips.json").read_text() == "[]"


@pytest.mark.parametrize("args", [
    ["finish", "job-1", "--picks", "-", "--format", "4:5"],
    ["finish", "job-1"],
    ["finish", "job-1", "--pick", "-"],
    ["finish", "--picks", "-"],
])
def test_finish_command_line_refusals(world, job, args):
    res = engine(args, world["env"], input="[]")
    assert (res.code, res.out) == (2, "")
    assert "usage:" in res.err
    assert not (job / "clips.json").exists()


@pytest.mark.parametrize("w, h, fmt, faces, follow", [
    (1920, 1080, "16:9", "1", False),  # the cut-out is the whole picture
    (1920, 1080, "9:16", "1", True),
    (1920, 1080, "9:16", "0", False),
    (1920, 1080, "9:16", "yes", False),
    (1080, 1920, "9:16", "1", False),
    (1000, 1000, "1:1", "1", False),
    (1920, 1080, "1:1", "1", True),
])
def test_following(w, h, fmt, faces, follow):
    assert eng.following(faces, eng.half({"w": w, "h": h}, fmt)) is follow


@pytest.mark.parametrize("hw", [0.5, 0.1582, 0.3])
def test_track_without_following_is_the_centred_path(hw):
    # no video is read: the path does not depend on it
    pts, face = eng.track("/nowhere/video.mp4", 3.0, 9.0, {"w": 1920, "h": 1080}, False)
    assert (eng.inside(pts, hw), face) == ([[0, 0.5]], False)


@pytest.mark.parametrize("at, count, values", [
    ({0: 0.3}, 3, [0.3, 0.3, 0.3]),
    ({2: 0.3}, 4, [0.3, 0.3, 0.3, 0.3]),
    ({1: 0.2, 3: 0.4}, 5, [0.2, 0.2, 0.3, 0.4, 0.4]),
    ({0: 0.2, 4: 0.6, 5: 0.1}, 6, [0.2, 0.3, 0.4, 0.5, 0.6, 0.1]),
])
def test_fill_gaps(at, count, values):
    assert eng.fill_gaps(at, count) == pytest.approx(values)


def test_cascade_dir_takes_the_first_folder_with_both_cascades(tmp_path):
    own, half, shared = tmp_path / "own", tmp_path / "half", tmp_path / "shared"
    for folder, names in ((own, (eng.FRONT, eng.SIDE)), (half, (eng.FRONT,)), (shared, (eng.FRONT, eng.SIDE))):
        folder.mkdir()
        for name in names:
            (folder / name).write_text("<opencv_storage/>")
    assert eng.cascade_dir([str(half), str(shared), str(own)]) == str(shared)
    assert eng.cascade_dir([str(half), str(tmp_path / "none")]) is None

    class Wheel:  # a build that carries its own data folder
        class data:
            haarcascades = str(own) + "/"

    class Debian:  # Debian's build has no cv2.data
        pass

    assert eng.cascade_dir(eng.cascade_dirs(Wheel)) == str(own) + "/"
    assert eng.cascade_dirs(Debian) == list(eng.CASCADE_DIRS)


GOOD = {"id": "c1", "start": 1, "end": 2.5, "score": 70.5, "title": "T"}


@pytest.mark.parametrize("text", [
    "{}", "null", '"c1"', "[1]", "[[]]",
    json.dumps([{k: v for k, v in GOOD.items() if k != "title"}]),
    json.dumps([GOOD, {k: v for k, v in GOOD.items() if k != "id"}]),
    json.dumps([dict(GOOD, start=True)]),
    json.dumps([dict(GOOD, end="2")]),
    json.dumps([dict(GOOD, score=None)]),
    '[{"id": "c1", "start": NaN, "end": 2, "score": 1, "title": ""}]',
    '[{"id": "c1", "start": 0, "end": Infinity, "score": 1, "title": ""}]',
])
def test_parse_picks_refuses_what_is_not_a_list_of_picks(text):
    with pytest.raises(ValueError):
        eng.parse_picks(text)


def test_parse_picks_reads_utf8_bytes_and_keeps_other_keys():
    picks = [dict(GOOD, title="Wörld ✓", extra=[1])]
    assert eng.parse_picks(json.dumps(picks, ensure_ascii=False).encode("utf-8")) == picks
    assert eng.parse_picks(b"[]") == []
    with pytest.raises(UnicodeDecodeError):
        eng.parse_picks(b'[{"title": "\xff"}]')
