"""Output lines, the command line and the top-level catch."""

import subprocess

import pytest

import engine as eng
from conftest import ENGINE_PY, KIT, engine


@pytest.mark.parametrize("kind, fields, text", [
    ("check", {"english": False, "missing": ["ffmpeg", "yt-dlp"]},
     '{"t": "check", "missing": ["ffmpeg", "yt-dlp"], "english": false}'),
    ("pct", {"v": 50.0, "of": 2, "n": 1, "id": "c1", "k": "export"},
     '{"t": "pct", "k": "export", "id": "c1", "n": 1, "of": 2, "v": 50.0}'),
    ("pct", {"v": 12.5, "k": "get"}, '{"t": "pct", "k": "get", "v": 12.5}'),
    ("source", {"thumb": "", "size": 9, "h": 2, "w": 1, "dur": 1.5, "name": "Café ☕.mp4"},
     '{"t": "source", "name": "Café ☕.mp4", "dur": 1.5, "w": 1, "h": 2, "size": 9, "thumb": ""}'),
    ("error", {"message": 'a "quoted"\nline'}, '{"t": "error", "message": "a \\"quoted\\"\\nline"}'),
])
def test_line_puts_t_first_and_keys_in_table_order(kind, fields, text):
    assert eng.line(kind, fields) == text


@pytest.mark.parametrize("kind, fields", [
    ("check", {"missing": [], "english": False, "extra": 1}),
    ("nope", {}),
    ("source", {"dur": float("nan")}),
])
def test_line_refuses_what_the_page_cannot_read(kind, fields):
    with pytest.raises((ValueError, KeyError)):
        eng.line(kind, fields)


@pytest.mark.parametrize("args", [
    [],
    ["prepare-all"],
    ["look"],
    ["look", "--sr", "x.mp4"],  # abbreviations are off
    ["look", "--src", "x.mp4", "--extra"],
    ["check", "now"],
    ["check", "--help-me"],
])
def test_refused_command_lines_exit_2_with_usage_and_no_output(args, world):
    res = engine(args, world["env"])
    assert res.code == 2
    assert res.out == ""
    assert "usage:" in res.err


def test_help_goes_to_standard_error(world):
    res = engine(["look", "-h"], world["env"])
    assert (res.code, res.out) == (0, "")
    assert "--src" in res.err


def test_unexpected_failures_become_one_error_line_with_the_type_name():
    script = ("import sys, engine\n"
              "def boom(args): raise KeyError('x' * 300)\n"
              "engine.COMMANDS['check'] = (boom, [])\n"
              "sys.exit(engine.main(['check']))\n")
    proc = subprocess.run(["/usr/bin/python3", "-c", script], cwd=KIT, capture_output=True,
                          text=True, timeout=30)
    assert proc.returncode == 1
    assert proc.stdout == '{"t": "error", "message": "KeyError: \'%s"}\n' % ("x" * 199)


def test_failure_text_cuts_the_description_to_200():
    assert eng.failure_text(ValueError("y" * 250)) == "ValueError: " + "y" * 200
    assert eng.failure_text(FileNotFoundError(2, "No such file or directory", "/a")) == \
        "FileNotFoundError: [Errno 2] No such file or directory: '/a'"


def test_engine_file_runs_directly_too(world):
    proc = subprocess.run(["/usr/bin/python3", ENGINE_PY, "check"], env=world["env"],
                          capture_output=True, text=True, timeout=30)
    assert proc.returncode == 0 and proc.stdout.startswith('{"t": "check", ')
