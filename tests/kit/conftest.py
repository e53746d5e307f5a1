"""Shared helpers for the clipping kit tests: generated media, stand-in
tools and a private mount namespace for hiding installed programs."""

import json
import os
import shlex
import subprocess
import sys

import pytest

KIT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "kit"))
CLIP_SH = os.path.join(KIT, "clip.sh")
ENGINE_PY = os.path.join(KIT, "engine.py")
sys.path.insert(0, KIT)

FFMPEG = "/usr/bin/ffmpeg"


def ffmpeg(*args):
    subprocess.run([FFMPEG, "-loglevel", "error", "-y", *args], check=True,
                   stdin=subprocess.DEVNULL, timeout=60)


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    """Tiny generated files: a plain clip, rotated copies, a one-frame
    transport stream (its average rate is 0/0) and a sound-only file."""
    d = tmp_path_factory.mktemp("media")
    plain = d / "plain.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25", "-f", "lavfi",
           "-i", "sine=frequency=440:sample_rate=16000", "-t", "2",
           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", str(plain))
    files = {"plain": plain}
    for angle in (90, 270, 180):
        out = d / ("rot%d.mp4" % angle)
        ffmpeg("-i", str(plain), "-c", "copy", "-metadata:s:v:0", "rotate=%d" % angle, str(out))
        files["rot%d" % angle] = out
    files["zero_rate"] = d / "one.ts"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "1", str(files["zero_rate"]))
    files["sound"] = d / "sound.m4a"
    ffmpeg("-f", "lavfi", "-i", "sine=sample_rate=16000", "-t", "1", str(files["sound"]))
    files["stream"] = d / "stream.ts"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "1", str(files["stream"]))
    files["junk"] = d / "junk.mp4"
    files["junk"].write_bytes(b"this is not a video\n" * 20)
    return files


RECORDER = """#!/bin/sh
# stand-in: records how it was called
printf '%s\\n' "$0" "$@" >> "{log}"
exit 0
"""


def stand_in(folder, name, log=None, body=None):
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / name
    path.write_text(body if body is not None else RECORDER.format(log=log or (folder / "calls.log")))
    path.chmod(0o755)
    return path


@pytest.fixture
def world(tmp_path):
    """An engine environment in a temp folder: own home, job root, tool
    pack with a speech model, and stand-ins for whisper-cli and yt-dlp."""
    home = tmp_path / "home"
    home.mkdir()
    pack = tmp_path / "pack"
    (pack / "speech").mkdir(parents=True)
    (pack / "speech" / "ggml-tiny.bin").write_bytes(b"model")
    bin_dir = tmp_path / "bin"
    stand_in(bin_dir, "whisper-cli")
    stand_in(bin_dir, "yt-dlp")
    env = {
        "HOME": str(home),
        "PATH": "%s:/usr/bin:/bin" % bin_dir,
        "TALVENORO_KIT": str(pack),
        "TALVENORO_CLIP_CACHE": str(tmp_path / "jobs"),
        "LANG": "C.UTF-8",
    }
    return {"env": env, "home": home, "pack": pack, "bin": bin_dir, "tmp": tmp_path}


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr
        self.lines = [json.loads(x) for x in proc.stdout.splitlines()]


def engine(args, env, launcher=None, **kw):
    """Runs the engine with Debian's Python, or the way the host does, through
    a launcher (whose own OpenCV test costs a second per run)."""
    if "input" not in kw:
        kw["stdin"] = subprocess.DEVNULL
    argv = ["/bin/bash", str(launcher)] if launcher else ["/usr/bin/python3", ENGINE_PY]
    proc = subprocess.run(argv + list(args), env=env, capture_output=True, text=True, timeout=60, **kw)
    return Result(proc)


def _can_unshare():
    try:
        return subprocess.run(["/usr/bin/unshare", "--mount", "/bin/sh", "-c", "/usr/bin/mount -t tmpfs none /mnt"],
                              capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


needs_unshare = pytest.mark.skipif(not _can_unshare(), reason="needs root and mount namespaces")


def hidden(paths, tmp):
    """Mount commands that make the given programs non-executable."""
    blank = tmp / "blank"
    blank.write_text("")
    blank.chmod(0o644)
    return ["/usr/bin/mount --bind %s %s" % (shlex.quote(str(blank)), shlex.quote(p)) for p in paths]


def in_namespace(setup, argv, env):
    """Runs argv in a private mount namespace after the setup commands."""
    script = "set -e\n" + "\n".join(setup) + "\nexec " + " ".join(shlex.quote(str(a)) for a in argv)
    proc = subprocess.run(["/usr/bin/unshare", "--mount", "/bin/sh", "-c", script], env=env,
                          capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    return Result(proc)
