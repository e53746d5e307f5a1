"""Probe records, standard rates, thumbnails and `look`."""

import base64
import os
import shutil

import cv2
import numpy
import pytest

import engine as eng
from conftest import CLIP_SH, engine


@pytest.mark.parametrize("rate, expected", [
    (None, 30), (0, 30), (0.0, 30),
    (23.98, 23.976), (24.0, 24), (24.5, 24),  # a tie goes to the earlier one
    (25.4, 25), (29.97, 29.97), (29.99, 30), (31, 30), (48, 50), (59.9, 59.94),
    (60, 60), (120, 60), (5, 23.976),
])
def test_standard(rate, expected):
    got = eng.standard(rate)
    assert got == expected and type(got) is type(expected)  # whole rates stay whole


@pytest.mark.parametrize("text, expected", [
    ("30000/1001", 30000 / 1001), ("25/1", 25.0), ("0/0", 30.0), ("24/", 30.0), ("24/0", 30.0),
    ("", 30.0), (None, 30.0), ("25", 25.0), ("x/y", 30.0), ("0/1", 0.0),
])
def test_frame_rate(text, expected):
    assert eng.frame_rate(text) == pytest.approx(expected)


def stream(kind="video", **kw):
    s = {"codec_type": kind}
    if kind == "video":
        s.update(width=1920, height=1080, avg_frame_rate="30000/1001")
    s.update(kw)
    return s


@pytest.mark.parametrize("info, expected", [
    ({"streams": [stream(), stream("audio")], "format": {"duration": "12.5"}},
     {"w": 1920, "h": 1080, "fps": 29.97, "dur": 12.5, "sound": True}),
    ({"streams": [stream(side_data_list=[{"side_data_type": "Display Matrix", "rotation": -90}])]},
     {"w": 1080, "h": 1920, "fps": 29.97, "dur": 0.0, "sound": False}),
    ({"streams": [stream(side_data_list=[{"x": 1}, {"rotation": "270.0"}, {"rotation": 0}])]},
     {"w": 1080, "h": 1920, "fps": 29.97, "dur": 0.0, "sound": False}),
    ({"streams": [stream(side_data_list=[{"rotation": 180}])]},
     {"w": 1920, "h": 1080, "fps": 29.97, "dur": 0.0, "sound": False}),
    ({"streams": [stream(avg_frame_rate="0/0", duration="3.25")], "format": {"duration": "N/A"}},
     {"w": 1920, "h": 1080, "fps": 30, "dur": 3.25, "sound": False}),
    # cover art is not the picture; the real video stream after it is
    ({"streams": [stream("audio"), stream(disposition={"attached_pic": 1}, width=600, height=600),
                  stream(avg_frame_rate="25/1")]},
     {"w": 1920, "h": 1080, "fps": 25, "dur": 0.0, "sound": True}),
])
def test_probe_record(info, expected):
    assert eng.probe_record(info).record() == expected


@pytest.mark.parametrize("info", [
    {},
    {"streams": [stream("audio")]},
    {"streams": [stream("audio"), stream(disposition={"attached_pic": 1, "default": 1})]},
])
def test_probe_record_without_a_picture(info):
    with pytest.raises(eng.Stop, match="^this file has no picture in it$"):
        eng.probe_record(info)


@pytest.mark.parametrize("name, expected", [
    ("plain", (160, 96, 25, True)),
    ("rot90", (96, 160, 25, True)),
    ("rot270", (96, 160, 25, True)),
    ("rot180", (160, 96, 25, True)),
    ("zero_rate", (64, 48, 30, False)),  # average rate 0/0
])
def test_probe_of_real_files(media, name, expected):
    got = eng.probe(str(media[name]))
    assert (got.w, got.h, got.fps, got.sound) == expected
    if name != "zero_rate":
        assert got.dur == pytest.approx(2.0, abs=0.1)


def decode(thumb):
    prefix = "data:image/jpeg;base64,"
    assert thumb.startswith(prefix)
    picture = cv2.imdecode(numpy.frombuffer(base64.b64decode(thumb[len(prefix):]), numpy.uint8),
                           cv2.IMREAD_COLOR)
    assert picture is not None
    return picture.shape[1], picture.shape[0]


def test_shot_gives_a_jpeg_through_the_filter_or_nothing(media, tmp_path):
    assert decode(eng.shot(str(media["plain"]), 1.0, "scale=80:-2")) == (80, 48)
    assert decode(eng.shot(str(media["plain"]), -5, "scale=40:-2", 2)) == (40, 24)  # time held at 0
    assert eng.shot(str(media["junk"]), 0, "scale=80:-2") == ""
    assert eng.shot(str(tmp_path / "gone.mp4"), 0, "scale=80:-2") == ""


def test_shot_arguments():
    assert eng.shot_argv("/ff", "/v.mp4", -1, "scale=760:-2", 5) == [
        "/ff", "-loglevel", "error", "-ss", "0.000", "-i", "/v.mp4", "-frames:v", "1",
        "-vf", "scale=760:-2", "-q:v", "5", "-f", "image2pipe", "-c:v", "mjpeg", "-"]
    # a relative name is never read as an option or a protocol
    assert eng.shot_argv("/ff", "-x.mp4", 1.23456, "f", 6)[4:7] == ["1.235", "-i", "file:-x.mp4"]
    assert eng.media_arg("concat:a.mp4|b.mp4") == "file:concat:a.mp4|b.mp4"


@pytest.mark.parametrize("name, size", [("plain", (160, 96)), ("rot90", (96, 160))])
def test_look_sends_one_source_message(world, media, name, size):
    src = world["home"] / "Café ünï.mp4"
    shutil.copy(media[name], src)
    res = engine(["look", "--src", "~/Café ünï.mp4"], world["env"], launcher=CLIP_SH)
    assert res.code == 0, res.err
    assert res.out.startswith('{"t": "source", "name": "Café ünï.mp4", "dur": ')  # not escaped
    (msg,) = res.lines
    assert list(msg) == ["t", "name", "dur", "w", "h", "size", "thumb"]
    assert (msg["w"], msg["h"]) == size
    assert msg["size"] == os.path.getsize(src)
    assert msg["dur"] == pytest.approx(2.0, abs=0.1)
    w, h = decode(msg["thumb"])
    assert w == 760 and h % 2 == 0 and abs(h - 760 * size[1] / size[0]) <= 2


@pytest.mark.parametrize("name, message", [
    ("sound", "^this file has no picture in it$"),
    ("junk", "^this video could not be read: .+"),
    ("gone", "^this video could not be read: .*No such file or directory$"),
])
def test_look_at_what_is_not_a_video(world, media, name, message):
    src = media[name] if name in media else world["tmp"] / "gone.mp4"
    res = engine(["look", "--src", str(src)], world["env"])
    assert res.code == 1
    (msg,) = res.lines
    assert list(msg) == ["t", "message"] and msg["t"] == "error"
    assert __import__("re").match(message, msg["message"]), msg["message"]
