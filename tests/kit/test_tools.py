"""Tool and model lookup, the missing list and `check`."""


import pytest

import engine as eng
from conftest import CLIP_SH, engine, hidden, in_namespace, needs_unshare, stand_in

KIT = "/pack"


@pytest.mark.parametrize("name, macos, present, search, expected", [
    # the pack's copy only from macOS 15 on
    ("ffmpeg", 15, {"/pack/bin/ffmpeg", "/usr/bin/ffmpeg"}, "", "/pack/bin/ffmpeg"),
    ("ffmpeg", 26, {"/pack/bin/ffmpeg"}, "", "/pack/bin/ffmpeg"),
    ("ffmpeg", 14, {"/pack/bin/ffmpeg", "/usr/bin/ffmpeg"}, "", "/usr/bin/ffmpeg"),
    ("ffmpeg", 0, {"/pack/bin/ffmpeg", "/usr/bin/ffmpeg"}, "", "/usr/bin/ffmpeg"),  # Linux: no version
    ("whisper-cli", 15, {"/pack/speech/whisper-cli", "/pack/bin/whisper-cli"}, "", "/pack/speech/whisper-cli"),
    ("whisper-cli", 15, {"/pack/bin/whisper-cli", "/usr/local/bin/whisper-cli"}, "", "/usr/local/bin/whisper-cli"),
    # the fixed places in order, then the search path
    ("ffprobe", 0, {"/usr/bin/ffprobe", "/opt/homebrew/opt/ffmpeg-full/bin/ffprobe", "/opt/homebrew/bin/ffprobe"},
     "", "/opt/homebrew/opt/ffmpeg-full/bin/ffprobe"),
    ("yt-dlp", 0, {"/usr/local/bin/yt-dlp", "/usr/bin/yt-dlp"}, "", "/usr/local/bin/yt-dlp"),
    ("yt-dlp", 0, {"/a/yt-dlp", "/b/yt-dlp", "/usr/bin/yt-dlp"}, "/a:/b", "/usr/bin/yt-dlp"),
    ("yt-dlp", 0, {"/b/yt-dlp", "/c/yt-dlp"}, ":/a:/b:/c", "/b/yt-dlp"),
    ("yt-dlp", 0, set(), "/a:/b", None),
    ("yt-dlp", 0, set(), None, None),
])
def test_find_tool(name, macos, present, search, expected):
    assert eng.find_tool(name, KIT, macos, search, present.__contains__) == expected


def test_this_machine_reads_as_no_macos():
    assert eng.macos_major() == 0


@pytest.mark.parametrize("listing, expected", [
    ([], None),
    ([[]], None),
    ([[("/k/ggml-small.bin", 5), ("/k/ggml-large.bin", 9)]], "/k/ggml-large.bin"),
    # English-only models give way to a multilingual one of any size anywhere
    ([[("/k/ggml-large.en.bin", 9)], [("/m/ggml-tiny.bin", 1)]], "/m/ggml-tiny.bin"),
    ([[("/k/ggml-base.en.bin", 3), ("/k/ggml-large.en.bin", 9)], [("/m/ggml-x.en.bin", 99)]],
     "/k/ggml-large.en.bin"),
    # folder order beats size
    ([[("/k/ggml-a.bin", 1)], [("/m/ggml-b.bin", 100)]], "/k/ggml-a.bin"),
])
def test_pick_model(listing, expected):
    assert eng.pick_model(listing) == expected


@pytest.mark.parametrize("found, model, vision, links, expected", [
    ({"ffmpeg": 1, "ffprobe": 1, "whisper-cli": 1, "yt-dlp": 1}, True, True, True, []),
    ({"ffmpeg": 1, "whisper-cli": 1}, True, True, False, ["ffmpeg"]),
    ({"ffprobe": 1, "whisper-cli": 1}, True, True, False, ["ffmpeg"]),
    ({"ffmpeg": 1, "ffprobe": 1, "whisper-cli": 1}, False, True, True, ["a whisper speech model", "yt-dlp"]),
    ({"ffmpeg": 1, "ffprobe": 1}, False, True, False, ["whisper.cpp"]),
    ({}, False, False, True, ["ffmpeg", "whisper.cpp", "OpenCV for Python", "yt-dlp"]),
    ({}, True, False, False, ["ffmpeg", "whisper.cpp", "OpenCV for Python"]),
])
def test_missing_items(found, model, vision, links, expected):
    assert eng.missing_items(found, model, vision, links) == expected


def test_needs_text():
    assert eng.needs_text(["ffmpeg", "yt-dlp"]) == "needs ffmpeg, yt-dlp on this computer"


@pytest.mark.parametrize("tools, models, missing, english", [
    (["whisper-cli", "yt-dlp"], ["ggml-base.en.bin"], [], True),
    (["whisper-cli", "yt-dlp"], ["ggml-base.en.bin", "ggml-tiny.bin"], [], False),
    (["whisper-cli"], [], ["a whisper speech model", "yt-dlp"], False),
    ([], ["ggml-base.bin"], ["whisper.cpp", "yt-dlp"], False),
])
def test_check_reports_what_is_missing(world, tools, models, missing, english):
    bin_dir = world["tmp"] / "only"
    for name in tools:
        stand_in(bin_dir, name)
    speech = world["pack"] / "speech"
    for f in speech.iterdir():
        f.unlink()
    for name in models:
        (speech / name).write_bytes(b"m")
    env = dict(world["env"], PATH=str(bin_dir))
    res = engine(["check"], env)
    assert res.code == 0
    assert res.lines == [{"t": "check", "missing": missing, "english": english}]
    assert not (bin_dir / "calls.log").exists()  # looked up, never run


def test_models_are_found_beside_the_engine_and_in_the_home_folder(world):
    env = {"TALVENORO_KIT": str(world["pack"]), "HOME": str(world["home"])}
    for f in (world["pack"] / "speech").iterdir():
        f.unlink()
    assert eng.model(env) is None
    dev = world["home"] / "whisper.cpp" / "models"
    dev.mkdir(parents=True)
    (dev / "ggml-base.en.bin").write_bytes(b"m")
    (dev / "not-a-model.bin").write_bytes(b"m" * 10)
    assert eng.model(env) == str(dev / "ggml-base.en.bin")


SHADOW = "raise ImportError('no OpenCV here')\n"


@needs_unshare
@pytest.mark.parametrize("hide, expected", [
    (["/usr/bin/ffmpeg", "/usr/bin/ffprobe"], ["ffmpeg", "whisper.cpp", "OpenCV for Python", "yt-dlp"]),
    (["/usr/bin/ffprobe"], ["ffmpeg", "whisper.cpp", "OpenCV for Python", "yt-dlp"]),
    ([], ["whisper.cpp", "OpenCV for Python", "yt-dlp"]),
])
def test_check_with_tools_hidden_lists_exactly_the_missing_items(world, hide, expected):
    """Installed tools are hidden in a private mount namespace, and cv2 is
    shadowed for the engine (the launcher's own test runs isolated and
    still sees the real one, so it starts the engine without -I)."""
    shadow = world["tmp"] / "shadow"
    shadow.mkdir()
    (shadow / "cv2.py").write_text(SHADOW)
    empty = world["tmp"] / "empty"
    empty.mkdir()
    env = dict(world["env"], PATH=str(empty), PYTHONPATH=str(shadow))
    res = in_namespace(hidden(hide, world["tmp"]), ["/bin/bash", CLIP_SH, "check"], env)
    assert res.code == 0
    assert res.lines == [{"t": "check", "missing": expected, "english": False}]


@needs_unshare
def test_look_without_ffmpeg_stops_with_the_needs_text(world, media):
    res = in_namespace(hidden(["/usr/bin/ffmpeg"], world["tmp"]),
                       ["/bin/bash", CLIP_SH, "look", "--src", media["plain"]], world["env"])
    assert res.code == 1
    assert res.lines == [{"t": "error", "message": "needs ffmpeg on this computer"}]


def test_look_does_not_need_the_link_tool_but_needs_whisper(world, media):
    (world["bin"] / "yt-dlp").unlink()
    res = engine(["look", "--src", str(media["plain"])], world["env"])
    assert (res.code, res.lines[0]["t"]) == (0, "source")
    (world["bin"] / "whisper-cli").unlink()
    res = engine(["look", "--src", str(media["plain"])], world["env"])
    assert (res.code, res.lines) == (1, [{"t": "error", "message": "needs whisper.cpp on this computer"}])
