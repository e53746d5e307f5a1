"""The one tool runner and its readers, and stopping a run with SIGTERM."""

import io
import json
import os
import re
import shlex
import signal
import subprocess
import time

import pytest

import engine as eng
from conftest import CLIP_SH, stand_in


def sh(script):
    return ["/bin/sh", "-c", script]


@pytest.mark.parametrize("script, detail", [
    ("echo first >&2; echo 'the last one' >&2; exit 1", "the last one"),
    ("echo 'the last one  ' >&2; printf '\\n\\n' >&2; exit 1", "the last one"),
    ("echo only-stdout; exit 3", "stopped early"),
    ("printf '   \\n' >&2; exit 3", "stopped early"),
    ("printf 'x%.0s' $(seq 300) >&2; exit 1", "x" * 200),
    ("printf 'bad \\377 byte' >&2; exit 1", "bad \ufffd byte"),
    ("kill -9 $$", "stopped early"),
])
def test_plain_run_failure_names_the_last_error_line(script, detail):
    with pytest.raises(eng.Stop) as stop:
        eng.run_tool(sh(script), "the sound could not be read")
    assert str(stop.value) == "the sound could not be read: " + detail


def test_plain_run_gives_its_output_and_keeps_stdin_closed():
    ran = eng.run_tool(sh("cat; printf 'out \\377\\n'; echo err >&2"), "x")
    assert (ran.code, ran.out, ran.err) == (0, "out \ufffd\n", "err\n")
    ran = eng.run_tool(sh("printf '\\377\\330'; exit 4"), None, read=eng.read_bytes)
    assert (ran.code, ran.out) == (4, b"\xff\xd8")  # status not looked at


def test_a_tool_runs_in_the_environment_it_is_handed():
    ran = eng.run_tool(["/usr/bin/env"], "x", env={"ONLY": "this"})
    assert ran.out == "ONLY=this\n"


def test_a_run_handed_an_environment_looks_up_and_starts_its_tools_in_it(world, media, monkeypatch, capsys):
    # a stand-in ffprobe found on the handed PATH only, telling what it was started with
    log = world["tmp"] / "seen.log"
    stand_in(world["bin"], "ffprobe", body="#!/bin/sh\nprintf '%s|%s' \"$HOME\" \"$ONLY_HERE\" > " +
             shlex.quote(str(log)) + "\necho unreadable >&2\nexit 1\n")
    monkeypatch.setattr(eng, "PATHS", ())
    monkeypatch.setattr(eng, "own_group", lambda: None)
    started_with = eng.environ()
    code = eng.main(["look", "--src", str(media["plain"])], dict(world["env"], ONLY_HERE="yes"))
    assert code == 1
    last = json.loads(capsys.readouterr().out.splitlines()[-1])
    assert last == {"t": "error", "message": "this video could not be read: unreadable"}
    assert log.read_text() == "%s|yes" % world["home"]
    assert "ONLY_HERE" not in os.environ
    assert eng.environ() is started_with  # the handed one was for that command only


PCT = re.compile(r"progress\s*=\s*(\d+)%")


@pytest.mark.parametrize("lines, values, detail", [
    (["progress = 10%", "progress=55%", "done"], [10.0, 55.0], "done"),
    (["a", "warning: x", "an Error: broken", "after"], [], "an Error: broken"),
    (["1", "2", "3", "4", "5", "6", "7"], [], "7"),
    (["ERROR: old", "2", "3", "4", "5", "6", "7"], [], "7"),  # fell out of the tail of 6
    (["ERROR: kept", "3", "4", "5", "6", "7"], [], "ERROR: kept"),
    (["  ", "", "progress = 100%"], [100.0], "stopped early"),
    (["E" * 300], [], "E" * 220),
])
def test_followed_lines(lines, values, detail):
    got = []
    tail = eng.follow_lines([x + "\n" for x in lines], PCT, got.append)
    assert got == values
    assert eng.tail_detail(tail) == detail


def test_followed_run_reports_progress_from_both_outputs_and_fails_with_detail():
    got = []
    eng.run_followed(sh("echo 'progress = 5%'; echo 'progress = 50%' >&2; printf 'progress = 75%%\\r'"),
                     "x", PCT, got.append)
    assert got == [5.0, 50.0, 75.0]
    with pytest.raises(eng.Stop) as stop:
        eng.run_followed(sh("echo 'progress = 1%'; echo 'ERROR: disk full' >&2; echo bye; exit 2"),
                         "the speech could not be transcribed", PCT, got.append)
    assert str(stop.value) == "the speech could not be transcribed: ERROR: disk full"


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            state, ppid, pgrp = fields[0], int(fields[1]), int(fields[2])
            if (ppid == pid or pgrp == pid) and state != "Z":
                found.append((int(entry), name))
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def test_sigterm_ends_the_engine_and_its_ffmpeg_at_once(world, media, tmp_path):
    """ffprobe reads a short stream through a named pipe; the thumbnail's
    ffmpeg then waits on the pipe for good, which is the long run we stop."""
    fifo = tmp_path / "live.ts"
    os.mkfifo(fifo)
    proc = subprocess.Popen(["/bin/bash", CLIP_SH, "look", "--src", str(fifo)], env=world["env"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        data = media["stream"].read_bytes()
        assert len(data) < 60000  # fits the pipe's buffer, so one write and close
        deadline = time.monotonic() + 30
        while True:
            assert proc.poll() is None and time.monotonic() < deadline, "ffprobe never opened the pipe"
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                time.sleep(0.05)
        os.write(fd, data)
        os.close(fd)
        while True:
            kids = [k for k in children(proc.pid) if k[1] == "ffmpeg"]
            if kids:
                break
            assert proc.poll() is None and time.monotonic() < deadline, "ffmpeg never started"
            time.sleep(0.05)
        ffmpeg_pid = kids[0][0]
        os.kill(proc.pid, signal.SIGTERM)
        assert proc.wait(timeout=10) == -signal.SIGKILL
        assert proc.stdout.read() == b""  # no error message on a stop
        deadline = time.monotonic() + 10
        while (alive(ffmpeg_pid) or children(proc.pid)) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not alive(ffmpeg_pid)
        assert children(proc.pid) == []
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # the engine's own group: leave nothing behind
        except OSError:
            pass
        proc.wait()


@pytest.mark.parametrize("data, size, whole", [
    (b"abcdef", 2, [b"ab", b"cd", b"ef"]),
    (b"abcdefg", 2, [b"ab", b"cd", b"ef"]),  # a short read ends them
    (b"a", 2, []),
    (b"", 3, []),
])
def test_pictures_of_a_raw_stream(data, size, whole):
    assert list(eng.pictures(io.BytesIO(data), size)) == whole


def test_run_with_errors_passed_on_hands_the_reader_the_stream_and_keeps_no_error_text():
    ran = eng.run_tool(sh("printf abcdefg; echo oops >&2; exit 5"), None, errors=eng.PASS,
                       read=lambda out: list(eng.pictures(out, 3)))
    assert (ran.code, ran.out, ran.err) == (5, [b"abc", b"def"], "")
