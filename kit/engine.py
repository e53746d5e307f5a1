#!/usr/bin/env python3
"""Talvenoro clipping engine.

Finds the best moments of a long video and turns them into short clips.
Every line on standard output is one JSON message; the host relays them to
the page. The outside tools (ffmpeg, ffprobe, whisper-cli, yt-dlp) run only
through `run_tool` (`run_followed` for those that report progress).
"""

from __future__ import annotations

import argparse
import base64
import collections
import fcntl
import glob
import io
import json
import math
import os
import platform
import pwd
import queue
import re
import shutil
import signal
import subprocess
import statistics
import sys
import threading
import time
import unicodedata
import wave
from bisect import bisect_left
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Callable, Iterable, Mapping, Optional, Sequence
from urllib.parse import urlsplit

ENGINE_DIR = os.path.dirname(os.path.abspath(__file__))

KEEP_JOBS = 4
PATHS = ("/opt/homebrew/opt/ffmpeg-full/bin", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin")
RATES = (23.976, 24, 25, 29.97, 30, 50, 59.94, 60)
PACK_MIN_MACOS = 15
MODEL_HOME_DIRS = ("whisper.cpp/models", ".cache/whisper")
JOB_ID = re.compile(r"[a-z0-9-]{4,40}")
SHAPES = {"9:16": (1080, 1920), "1:1": (1080, 1080), "16:9": (1920, 1080)}
CASCADE_DIRS = ("/opt/homebrew/share/opencv4/haarcascades", "/usr/local/share/opencv4/haarcascades",
                "/usr/share/opencv4/haarcascades", "/usr/share/opencv/haarcascades")
FRONT = "haarcascade_frontalface_alt2.xml"
SIDE = "haarcascade_profileface.xml"
TRACK_FPS = 4
TRACK_W = 640
MOST_FRAME_WORKERS = 64

# Keys of each message after "t", in the order they are written.
KEYS = {
    "check": ("missing", "english"),
    "step": ("k", "s", "note", "words", "lang", "mins"),
    "pct": ("k", "id", "n", "of", "v"),
    "source": ("name", "dur", "w", "h", "size", "thumb"),
    "moments": ("list", "want", "lang"),
    "clip": ("clip", "n", "of"),
    "file": ("id", "file", "path", "lead", "size", "caps", "w", "h", "fps", "dur"),
    "saved": ("id", "path", "name", "file", "size"),
    "done": ("n", "dir"),
    "error": ("message",),
}


class Stop(Exception):
    """A failure with a text for the person; ends the sub-command."""


# ---------------------------------------------------------------- output

def line(kind: str, fields: dict) -> str:
    """One output line: "t" first, then the kind's keys in table order."""
    order = KEYS[kind]
    extra = set(fields) - set(order)
    if extra:
        raise ValueError("unknown keys for %s: %s" % (kind, ", ".join(sorted(extra))))
    msg = {"t": kind}
    for key in order:
        if key in fields:
            msg[key] = fields[key]
    return json.dumps(msg, ensure_ascii=False, separators=(", ", ": "), allow_nan=False)


def utf8_text(text: str) -> bytes:
    """The line as UTF-8 whatever the locale; the bytes of a name that are no UTF-8 (carried
    as surrogate escapes) become U+FFFD, so the host always gets text it can read."""
    try:
        raw = text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:  # a lone surrogate that escapes no byte
        raw = text.encode("utf-8", "replace")
    return raw.decode("utf-8", "replace").encode("utf-8")


def say(kind: str, **fields) -> None:
    sys.stdout.buffer.write(utf8_text(line(kind, fields)) + b"\n")
    sys.stdout.flush()


def needs_text(items: Sequence[str]) -> str:
    """The text for tools this computer lacks."""
    return "needs " + ", ".join(items) + " on this computer"


def failure_text(exc: BaseException) -> str:
    return "%s: %s" % (type(exc).__name__, str(exc)[:200])


# ---------------------------------------------------------------- folders

# The environment this run started with, read once; `main` may be handed another. What the
# engine reads of it (home, kit, job root, PATH, workers) and every tool it starts take it from
# here, or from a mapping handed to them.
_environ: Mapping = dict(os.environ)


def environ(env: Optional[Mapping] = None) -> Mapping:
    return _environ if env is None else env


def home(env: Optional[Mapping] = None) -> str:
    """HOME, else the account's own folder (as "~" expands)."""
    folder = environ(env).get("HOME")
    if folder is None:
        try:
            folder = pwd.getpwuid(os.getuid()).pw_dir
        except KeyError:
            return "~"
    return folder.rstrip("/") or "/"


def expand(path: str, home_dir: Optional[str] = None) -> str:
    """A leading "~" stands for the home folder."""
    if path == "~" or path.startswith("~/"):
        return (home_dir if home_dir is not None else home()) + path[1:]
    return path


def kit_dir(env: Optional[Mapping] = None) -> str:
    return environ(env).get("TALVENORO_KIT") or os.path.join(ENGINE_DIR, "kit")


def job_root(env: Optional[Mapping] = None, home_dir: Optional[str] = None) -> str:
    root = environ(env).get("TALVENORO_CLIP_CACHE")
    if root:
        return root
    return os.path.join(home_dir if home_dir is not None else home(env), "Library", "Caches", "Talvenoro", "clipping")


def clips_dir(home_dir: Optional[str] = None) -> str:
    return os.path.join(home_dir if home_dir is not None else home(), "Movies", "Talvenoro Clips")


def valid_job(job: str) -> bool:
    return JOB_ID.fullmatch(job) is not None


def job_dir(job: str, env: Optional[Mapping] = None) -> str:
    if not valid_job(job):
        raise Stop("that is not a clipping job")
    return os.path.join(job_root(env), job)


def jobs_to_remove(folders: Iterable[tuple], keep: int = KEEP_JOBS - 1) -> list:
    """Of (path, mtime) pairs, the ones to remove: all but the `keep` newest."""
    newest_first = sorted(folders, key=lambda f: f[1], reverse=True)
    return [path for path, _ in newest_first[keep:]]


_job_locks: list = []  # locked descriptors of the job folders this run works in


def open_folder(path: str) -> int:
    return os.open(path, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_NOFOLLOW", 0))


def hold(folder: str) -> None:
    """Marks a job folder as in use for the rest of this run: a shared lock on the folder
    itself, which `tidy` respects. A recogniser can run for minutes without changing a
    file, so the folder's age says nothing; the lock goes when the run ends, however."""
    try:
        fd = open_folder(folder)
    except OSError:
        return  # no folder: the step fails on its files as it always did
    try:
        fcntl.flock(fd, fcntl.LOCK_SH)
    except OSError:
        os.close(fd)
        return
    _job_locks.append(fd)


def tidy(root: str, current: str) -> None:
    """Removes old job folders, sparing `current`, every folder a run holds, and the three
    newest of the others."""
    if not os.path.isdir(root):
        return
    found, locked = [], []
    try:
        for entry in os.scandir(root):
            if entry.name == current:
                continue
            try:
                if not entry.is_dir(follow_symlinks=False):
                    continue
                mtime = entry.stat(follow_symlinks=False).st_mtime
                fd = open_folder(entry.path)
            except OSError:
                continue
            try:
                # held until the removal is done, so no run can start in it meanwhile
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                os.close(fd)
                continue  # a run is working in it
            except OSError:
                pass  # a file system without locks: judged by age alone
            locked.append(fd)
            found.append((entry.path, mtime))
        for path in jobs_to_remove(found):
            shutil.rmtree(path, ignore_errors=True)
    finally:
        for fd in locked:
            os.close(fd)


# ---------------------------------------------------------------- tools

def macos_major() -> int:
    """First number of the macOS product version; 0 when there is none."""
    try:
        return int(platform.mac_ver()[0].split(".")[0])
    except (ValueError, IndexError):
        return 0


def is_exec(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_tool(name: str, kit: str, macos: int, search_path: Optional[str],
              exists: Callable[[str], bool] = is_exec) -> Optional[str]:
    own = os.path.join(kit, "speech", name) if name == "whisper-cli" else os.path.join(kit, "bin", name)
    if macos >= PACK_MIN_MACOS and exists(own):
        return own
    for folder in PATHS:
        path = os.path.join(folder, name)
        if exists(path):
            return path
    for folder in (search_path or "").split(os.pathsep):
        if folder:
            path = os.path.join(folder, name)
            if exists(path):
                return path
    return None


def tool(name: str, env: Optional[Mapping] = None) -> Optional[str]:
    return find_tool(name, kit_dir(env), macos_major(), environ(env).get("PATH"))


def model_dirs(kit: str, home_dir: str) -> list:
    dirs = [os.path.join(kit, "speech"), os.path.join(ENGINE_DIR, "models")]
    dirs += [os.path.join(home_dir, d) for d in MODEL_HOME_DIRS]
    return dirs


def pick_model(listing: Sequence[Sequence[tuple]]) -> Optional[str]:
    """Per folder, (path, size) of its models; the first multilingual one
    when the folders are read in order and each largest first."""
    joined = []
    for files in listing:
        joined += [p for p, _ in sorted(files, key=lambda f: f[1], reverse=True)]
    for path in joined:
        if ".en" not in os.path.basename(path):
            return path
    return joined[0] if joined else None


def model(env: Optional[Mapping] = None) -> Optional[str]:
    listing = []
    for folder in model_dirs(kit_dir(env), home(env)):
        if os.path.isdir(folder):
            files = sorted(glob.glob(os.path.join(glob.escape(folder), "ggml-*.bin")))
            listing.append([(p, os.path.getsize(p)) for p in files if os.path.isfile(p)])
    return pick_model(listing)


def has_vision() -> bool:
    """OpenCV and NumPy import, and OpenCV's face cascades are there."""
    try:
        import cv2
        import numpy  # noqa: F401
    except Exception:
        return False
    return cascade_dir(cascade_dirs(cv2)) is not None


def missing_items(found: dict, have_model: bool, vision: bool, links: bool) -> list:
    items = []
    if not (found.get("ffmpeg") and found.get("ffprobe")):
        items.append("ffmpeg")
    if not found.get("whisper-cli"):
        items.append("whisper.cpp")
    elif not have_model:
        items.append("a whisper speech model")
    if not vision:
        items.append("OpenCV for Python")
    if links and not found.get("yt-dlp"):
        items.append("yt-dlp")
    return items


def missing(links: bool) -> list:
    names = ("ffmpeg", "ffprobe", "whisper-cli") + (("yt-dlp",) if links else ())
    found = {name: tool(name) is not None for name in names}
    return missing_items(found, model() is not None, has_vision(), links)


def required_tool(name: str) -> str:
    """The path of a tool the step cannot do without; stops with the needs text when it is missing."""
    path = tool(name)
    if path is None:
        raise Stop(needs_text(["ffmpeg" if name in ("ffmpeg", "ffprobe") else name]))
    return path


def media_arg(path: str) -> str:
    """A file path as ffmpeg input: a relative one could read as an option
    ("-x.mp4") or a protocol ("concat:a|b"); an absolute one never does."""
    return path if path.startswith("/") else "file:" + path


# ---------------------------------------------------------------- runs

_children: set = set()

CAPTURE, MERGE, PASS = "capture", "merge", "pass"  # where a tool's error output goes
_STDERR = {CAPTURE: subprocess.PIPE, MERGE: subprocess.STDOUT, PASS: None}


@dataclass
class Ran:
    code: int
    out: object  # what the run's reader gave
    err: str     # the captured error output ("" unless captured)


class ToolFailed(Stop):
    """A tool's non-zero exit, as "<what>: <detail>"; keeps the tool's error output for a
    caller that tells one known failure apart."""

    def __init__(self, text: str, err: str):
        super().__init__(text)
        self.err = err


def last_line(text: str, cut: int = 200) -> str:
    lines = text.strip().splitlines()
    return lines[-1].strip()[:cut] if lines else "stopped early"


def tail_detail(tail: Sequence[str], cut: int = 220) -> str:
    for text in reversed(tail):
        if "error" in text.lower():
            return text[:cut]
    return tail[-1][:cut] if tail else "stopped early"


def error_detail(ran: Ran) -> str:
    return last_line(ran.err)


def read_text(stream) -> str:
    return stream.read().decode("utf-8", "replace")


def read_bytes(stream) -> bytes:
    return stream.read()


def lines_to(on_line: Callable[[str], None]) -> Callable:
    """A reader that hands each output line to `on_line` as it comes."""
    def read(stream) -> None:
        for raw in stream:
            on_line(raw.decode("utf-8", "replace"))
    return read


def pictures(stream, size: int) -> Iterable[bytes]:
    """Each whole picture of `size` bytes of a raw picture stream as it arrives; a short read
    ends them."""
    while True:
        data = stream.read(size)
        if len(data) < size:
            return
        yield data


def run_tool(argv: Sequence[str], what: Optional[str], read: Callable = read_text,
             errors: str = CAPTURE, detail: Callable[[Ran], str] = error_detail,
             cwd: Optional[str] = None, env: Optional[Mapping] = None) -> Ran:
    """Runs a tool to its end, in the run's environment unless handed `env`; the one way the
    engine starts a tool.

    `read` gets the tool's standard output (a binary stream) while it runs, and what it gives
    is `Ran.out`. The error output is captured beside it, so that neither pipe can fill up
    and stall the tool (CAPTURE), merged into standard output (MERGE) or left on our own
    (PASS). A non-zero exit raises ToolFailed with "<what>: <detail>", the detail made by
    `detail` from the run; with `what` None the exit status is the caller's to look at. When
    `read` fails halfway, the tool is killed and the failure goes on."""
    proc = subprocess.Popen(list(argv), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=_STDERR[errors], cwd=cwd, env=environ(env))
    _children.add(proc)
    gathered: list = []
    gatherer = None
    if errors == CAPTURE:
        gatherer = threading.Thread(target=lambda: gathered.append(proc.stderr.read()), daemon=True)
        gatherer.start()
    try:
        out = read(proc.stdout)
        proc.wait()
        if gatherer is not None:
            gatherer.join()
    finally:
        if proc.poll() is None:  # the reader failed halfway: the tool goes too
            proc.kill()
            proc.wait()
        proc.stdout.close()
        if proc.stderr is not None:
            proc.stderr.close()
        _children.discard(proc)
    ran = Ran(proc.returncode, out, b"".join(gathered).decode("utf-8", "replace"))
    if what is not None and ran.code != 0:
        raise ToolFailed("%s: %s" % (what, detail(ran)), ran.err)
    return ran


def follow_lines(lines: Iterable[str], pattern: "re.Pattern", on_value: Callable[[float], None],
                 keep: int = 6) -> list:
    """Feeds progress numbers to `on_value`; gives the tail of other lines."""
    tail: list = []
    for text in lines:
        text = text.rstrip("\r\n")
        hit = pattern.search(text)
        if hit:
            on_value(float(hit.group(1)))
        elif text.strip():
            tail.append(text.strip())
            del tail[:-keep]
    return tail


def run_followed(argv: Sequence[str], what: str, pattern: "re.Pattern",
                 on_value: Callable[[float], None], cwd: Optional[str] = None) -> None:
    """A run of a tool that reports progress: its merged output read by line, a failure told
    by the last error line of the tail."""
    def read(stream) -> list:
        with io.TextIOWrapper(stream, encoding="utf-8", errors="replace") as text:
            return follow_lines(text, pattern, on_value)
    run_tool(argv, what, read=read, errors=MERGE, detail=lambda ran: tail_detail(ran.out), cwd=cwd)


# ---------------------------------------------------------------- probe

@dataclass
class Probe:
    w: int
    h: int
    fps: float
    dur: float
    sound: bool

    def record(self) -> dict:
        return {"w": self.w, "h": self.h, "fps": self.fps, "dur": self.dur, "sound": self.sound}


def standard(rate: Optional[float]):
    """The standard frame rate nearest to `rate`; the earlier one on a tie."""
    if not rate:
        rate = 30.0
    best = min(RATES, key=lambda r: abs(r - rate))  # min keeps the first of equals
    return best


def frame_rate(text: Optional[str]) -> float:
    text = text or "30/1"
    top, slash, bottom = text.partition("/")
    try:
        den = float(bottom) if slash else 1.0
        num = float(top) if top else 0.0
    except ValueError:
        return 30.0
    if not den or not math.isfinite(den) or not math.isfinite(num):
        return 30.0
    return num / den


def number(value) -> Optional[float]:
    try:
        got = float(value)
    except (TypeError, ValueError):
        return None
    return got if math.isfinite(got) else None


def rotation(stream: dict) -> int:
    for side in stream.get("side_data_list") or []:
        if isinstance(side, dict) and "rotation" in side:
            got = number(side["rotation"])
            return abs(int(got)) if got is not None else 0
    return 0


def probe_record(info: dict) -> Probe:
    streams = [s for s in info.get("streams") or [] if isinstance(s, dict)]
    video = None
    for s in streams:
        if s.get("codec_type") == "video" and not (s.get("disposition") or {}).get("attached_pic"):
            video = s
            break
    if video is None:
        raise Stop("this file has no picture in it")
    w, h = int(video.get("width") or 0), int(video.get("height") or 0)
    if rotation(video) % 180 == 90:
        w, h = h, w
    fmt = info.get("format") or {}
    dur = number(fmt.get("duration"))
    if dur is None:
        dur = number(video.get("duration"))
    return Probe(w=w, h=h, fps=standard(frame_rate(video.get("avg_frame_rate"))),
                 dur=dur if dur is not None else 0.0,
                 sound=any(s.get("codec_type") == "audio" for s in streams))


def probe(video: str) -> Probe:
    ran = run_tool([required_tool("ffprobe"), "-v", "error", "-print_format", "json", "-show_streams",
                     "-show_format", media_arg(video)], "this video could not be read")
    info = json.loads(ran.out or "{}")
    return probe_record(info if isinstance(info, dict) else {})


def shot_argv(ffmpeg: str, video: str, at: float, vf: str, quality: int) -> list:
    return [ffmpeg, "-loglevel", "error", "-ss", "%.3f" % max(at, 0.0), "-i", media_arg(video),
            "-frames:v", "1", "-vf", vf, "-q:v", str(quality), "-f", "image2pipe", "-c:v", "mjpeg", "-"]


def jpeg_text(data: bytes) -> str:
    return "data:image/jpeg;base64," + base64.b64encode(data).decode("ascii") if data else ""


def shot(video: str, at: float, vf: str, quality: int = 5) -> str:
    ffmpeg = tool("ffmpeg")
    if ffmpeg is None:
        return ""
    try:
        return jpeg_text(run_tool(shot_argv(ffmpeg, video, at, vf, quality), None, read=read_bytes).out)
    except OSError:
        return ""


# ---------------------------------------------------------------- moments

# Clip length bounds in seconds by --length; anything else gets "auto".
RANGE = {"auto": (18.0, 58.0), "30": (12.0, 29.5), "60": (30.0, 60.0), "90": (60.0, 90.0)}
MAX_LINK_HOURS = 4
SITES = ("youtube.com", "youtu.be", "vimeo.com", "twitch.tv")
FORMAT = "bv*[height<=1080][vcodec^=avc1]+ba[ext=m4a]/bv*[height<=1080]+ba/b[height<=1080]/b"
RETRY_WAITS = (4.0, 8.0)  # seconds before the second and the third download attempt
MIN_DUR = 10.0
WINDOW = 0.5  # seconds of sound per loudness value
BLOCK = 600  # loudness windows read at a time
VIDEO_EXTS = (".mp4", ".mov", ".m4v", ".webm", ".mkv", ".avi")
LOUD_KINDS = ("gaming", "sports")
SHARE = {"gaming": 0.42, "sports": 0.5}
SPEECH_SHARE = 0.18
MOST_MOMENTS = 15
TEXT_CUT = 1400

HOOK_WORDS = (
    "secret", "never", "nobody", "no one", "everyone", "everybody", "biggest", "worst", "best",
    "crazy", "insane", "mistake", "wrong", "truth", "actually", "why", "how to", "the reason",
    "changed", "stop", "imagine", "problem", "lie", "wish", "realized", "realised", "million",
    "billion", "thousand", "percent", "first time", "most people", "the one thing", "here's",
    "what if", "turns out", "honestly", "regret", "failed", "quit", "fired", "scared", "love", "hate")
FEEL_WORDS = (
    "oh my god", "omg", "wow", "what the", "no way", "let's go", "yes+", "wait", "holy", "bro",
    "dude", "come on", "unbelievable", "goal", "win", "won", "lost", "haha")
WEAK_WORDS = (
    "and", "so", "but", "or", "because", "which", "that", "he", "she", "it", "they", "them",
    "this is", "those", "then", "also", "um", "uh", "yeah", "okay", "ok", "right", "like")
FILL_WORDS = (
    "and", "so", "but", "um", "uh", "yeah", "okay", "ok", "well", "like", "right", "you know",
    "i mean", "now", "oh")
SMALL = frozenset((
    "a", "an", "and", "are", "as", "at", "be", "been", "but", "by", "can", "could", "did", "do",
    "does", "for", "from", "had", "has", "have", "he", "her", "him", "his", "i", "if", "in", "into",
    "is", "it", "its", "just", "like", "me", "my", "no", "not", "of", "on", "or", "our", "out",
    "she", "so", "that", "the", "their", "them", "then", "there", "they", "this", "to", "up", "us",
    "was", "we", "were", "what", "when", "which", "who", "will", "with", "would", "you", "your",
    "i'm", "it's", "that's", "don't", "gonna", "got", "get", "go", "going", "really", "very",
    "about", "because", "yeah", "okay", "um", "uh"))


def word_pattern(entries: Sequence[str]) -> str:
    """Entries as regex alternatives; a "+" after a letter repeats it."""
    return "|".join(re.escape(e[:-1]) + "+" if e.endswith("+") else re.escape(e) for e in entries)


HOOK = re.compile(r"\b(?:%s)\b" % word_pattern(HOOK_WORDS), re.IGNORECASE)
FEEL = re.compile(r"\b(?:%s)\b" % word_pattern(FEEL_WORDS), re.IGNORECASE)
WEAK = re.compile(r"(?:%s)\b" % word_pattern(WEAK_WORDS), re.IGNORECASE)
FILL = re.compile(r"(?:(?:%s)\b[,\s]*)+" % word_pattern(FILL_WORDS), re.IGNORECASE)
# Five swear-word stems anywhere inside a word, or "ass" alone or as "asshole".
RUDE = re.compile(r"\b\w*(?:fuck|shit|bitch|cunt|bastard)\w*\b|\bass(?:hole)?\b", re.IGNORECASE)
YOU = re.compile(r"\byour?\b", re.IGNORECASE)
SENTENCE_END = re.compile(r"[.!?…][\"')]?$")
DOWNLOAD_PCT = re.compile(r"\[download\]\s+(\d+(?:\.\d+)?)%")
SPEECH_PCT = re.compile(r"progress\s*=\s*(\d+)%")


def count(pattern: "re.Pattern", text: str) -> int:
    return sum(1 for _ in pattern.finditer(text))


def clamp(value: float, lo: float, hi: float) -> float:
    return min(max(value, lo), hi)


def site_ok(link: str, sites: Sequence[str] = SITES) -> bool:
    """Only the host is judged; paths and queries are yt-dlp's business."""
    try:
        parts = urlsplit(link)
        host = parts.hostname
    except ValueError:
        return False
    if parts.scheme.lower() not in ("http", "https") or not host:
        return False
    host = host.lower()
    return any(host == site or host.endswith("." + site) for site in sites)


def plain_name(name: str) -> str:
    """A display name without its video file extension."""
    if name.lower().endswith(VIDEO_EXTS):
        return name[:name.rindex(".")]
    return name


def whisper_words(doc) -> tuple:
    """Timed words and the language from the recogniser's JSON document."""
    words: list = []
    for item in (doc.get("transcription") or []) if isinstance(doc, dict) else []:
        text = str(item.get("text") or "").strip()
        if not text or text[0] in "[(*♪" or text[-1] in "])*♪":
            continue  # music, laughter and the like
        if not re.search(r"\w", text) and words:
            words[-1][2] += text
            continue
        offsets = item.get("offsets") or {}
        start = float(offsets.get("from") or 0) / 1000
        end = float(offsets.get("to") or 0) / 1000
        words.append([round(start, 3), round(min(max(end, start + 0.08), start + 2.0), 3), text])
    result = doc.get("result") if isinstance(doc, dict) else None
    lang = (result.get("language") if isinstance(result, dict) else None) or "en"
    return words, str(lang)


def window_levels(blocks: Iterable, window: int):
    """Root mean square of every whole window of n samples, block by block;
    a block shorter than one window (the end) counts as one."""
    import numpy
    for block in blocks:
        size = len(block)
        if size == 0:
            continue
        whole = size // window
        if whole == 0:
            rows = numpy.asarray(block, dtype=numpy.float64).reshape(1, size)
        else:
            rows = numpy.asarray(block[:whole * window], dtype=numpy.float64).reshape(whole, window)
        yield numpy.sqrt(numpy.einsum("ij,ij->i", rows, rows) / rows.shape[1])


def level_curve(levels: Iterable) -> list:
    """Window levels on a log scale, spread so that the 10th percentile is 0
    and the 98th is 1, held between 0 and 1.3."""
    import numpy
    parts = [numpy.log10(numpy.asarray(x, dtype=numpy.float64) + 10) for x in levels]
    curve = numpy.concatenate(parts) if parts else numpy.zeros(0)
    if curve.size == 0:
        curve = numpy.zeros(1)
    lo, hi = numpy.percentile(curve, 10), numpy.percentile(curve, 98)
    return numpy.clip((curve - lo) / max(hi - lo, 0.001), 0.0, 1.3).tolist()


def wav_blocks(wav, size: int):
    """The samples of an open 16-bit mono WAV file, `size` at a time."""
    import numpy
    while True:
        data = wav.readframes(size)
        if not data:
            return
        yield numpy.frombuffer(data, dtype="<i2")


def loudness(path: str, windows: int = BLOCK) -> list:
    """The loudness curve of a WAV file, read `windows` half seconds at a time."""
    with wave.open(path, "rb") as wav:
        if wav.getsampwidth() != 2 or wav.getnchannels() != 1:
            raise ValueError("the sound is not 16-bit PCM in one channel")
        n = max(int(wav.getframerate() * WINDOW), 1)
        return level_curve(window_levels(wav_blocks(wav, windows * n), n))


@dataclass
class Sentence:
    a: float
    b: float
    text: str
    n: int


def sentences(words: Sequence[Sequence]) -> list:
    found: list = []
    current: list = []
    for k, word in enumerate(words):
        current.append(word)
        pause = words[k + 1][0] - word[1] if k + 1 < len(words) else 9.0
        if SENTENCE_END.search(word[2]) or pause > 0.9 or len(current) >= 32:
            found.append(current)
            current = []
    if current:
        found.append(current)
    return [Sentence(a=ws[0][0], b=ws[-1][1], text=" ".join(w[2] for w in ws), n=len(ws)) for ws in found]


def clip_range(length: str, dur: float) -> tuple:
    lo, hi = RANGE.get(length, RANGE["auto"])
    return min(lo, max(dur * 0.5, 3.0)), hi


def want_count(dur: float) -> int:
    return min(MOST_MOMENTS, max(3, round(dur / 240)))  # round() halves to even


def curve_window(curve: Sequence[float], start: float, end: float) -> Sequence[float]:
    first = math.floor(2 * start)
    return curve[max(first, 0):max(math.floor(2 * end), first + 1)]


def percentile(values: Sequence[float], percent: float) -> Optional[float]:
    import numpy
    return float(numpy.percentile(values, percent)) if len(values) else None


def hook_value(sentences: Sequence[Sentence], index: int) -> float:
    here = sentences[index]
    before = sentences[index - 1] if index > 0 else None
    first = here.text
    if here.n < 6 and index + 1 < len(sentences):
        first += " " + sentences[index + 1].text
    value = min(0.3 * count(HOOK, first), 0.6)
    if "?" in first:
        value += 0.25
    if re.search(r"[0-9]", first):
        value += 0.15
    if YOU.search(first):
        value += 0.1
    if WEAK.match(here.text):
        value -= 0.3
    if before is not None and here.a - before.b < 0.12 and not before.text.endswith((".", "!", "?")):
        value -= 0.15  # it carries on the previous sentence
    return value


@dataclass
class Candidate:
    v: float
    start: float
    end: float
    text: str
    first: Optional[int] = None
    last: Optional[int] = None


def stretches(sentences: Sequence[Sentence], curve: Sequence[float], lo: float, hi: float,
              share: float) -> list:
    """Every run of whole sentences whose length lies in [lo, hi], scored."""
    mean = sum(curve) / len(curve) if curve else 0.0
    hooks = [clamp(hook_value(sentences, i), 0.0, 1.0) for i in range(len(sentences))]
    found = []
    for i in range(len(sentences)):
        for j in range(i, len(sentences)):
            length = sentences[j].b - sentences[i].a
            if length > hi:
                break
            if length < lo:
                continue
            run = sentences[i:j + 1]
            text = " ".join(s.text for s in run)
            n = sum(s.n for s in run)
            talk = sum(s.b - s.a for s in run) / length
            top = percentile(curve_window(curve, sentences[i].a, sentences[j].b), 90)
            peak = clamp((top - mean) * 1.6, 0.0, 1.0) if top is not None else 0.0
            rich = min((count(HOOK, text) + 1.3 * count(FEEL, text)) / max(n / 22, 1.5), 1.0)
            after = sentences[j + 1].a - sentences[j].b if j + 1 < len(sentences) else 2.0
            end = (0.6 if any(c in ".!?" for c in text[-2:]) else 0.0) + 0.4 * min(after, 1.0)
            pace = 1 - min(abs(n / length - 2.9) / 2.4, 1.0)
            v = (1 - share) * (0.40 * hooks[i] + 0.24 * rich + 0.14 * end + 0.12 * pace + 0.10 * talk) \
                + share * peak
            found.append(Candidate(v, sentences[i].a, sentences[j].b, text, i, j))
    return found


def loud_windows(words: Sequence[Sequence], curve: Sequence[float], dur: float, lo: float,
                 hi: float, kind: str) -> list:
    """Candidates around the 400 loudest half seconds, loudest first."""
    import numpy
    mean = sum(curve) / len(curve) if curve else 0.0
    span = min(max((lo + min(hi, lo + 25)) / 2, 5.0), dur)
    order = numpy.argsort(-numpy.asarray(curve, dtype=numpy.float64), kind="stable")[:400]
    starts = [w[0] for w in words]  # words come in time order
    found = []
    for c in order.tolist():
        a = max(0.0, min(c / 2 - 0.62 * span, dur - span))
        text = " ".join(w[2] for w in words[bisect_left(starts, a):bisect_left(starts, a + span)])
        top = percentile(curve_window(curve, a, a + span), 92)
        v = 0.30 + 0.55 * (clamp((top - mean) * 1.5, 0.0, 1.0) if top is not None else 0.0)
        if kind not in LOUD_KINDS:
            v -= 0.12
        found.append(Candidate(v, a, a + span, text))
    return found


def select(cands: Sequence[Candidate], most: int) -> list:
    """Best first; a candidate that overlaps a kept one by a second or more
    is passed over."""
    kept: list = []
    for cand in sorted(cands, key=lambda c: -c.v):  # sorted() keeps equals in order
        if all(min(cand.end, k.end) - max(cand.start, k.start) < 1.0 for k in kept):
            kept.append(cand)
            if len(kept) >= most:
                break
    return kept


def strip_fill(text: str) -> str:
    hit = FILL.match(text)
    return text[hit.end():] if hit else text


def cut_title(title: str) -> str:
    hit = re.search(r"[,;:—]\s", title)
    if hit:
        part = title[:hit.start() + 1].strip(" ,;:—")
        if 18 <= len(part) <= 52:
            return part
    kept: list = []
    for word in title.split():
        if len(" ".join(kept)) + len(word) > 50:
            break
        kept.append(word)
    while len(kept) > 3 and kept[-1].lower().strip(",.") in SMALL:
        kept.pop()
    return " ".join(kept).strip(" ,")


def title(sentences: Sequence[Sentence], text: str, kind: str) -> str:
    best, best_value = None, -9.0
    for k, sentence in enumerate(sentences):
        t = strip_fill(sentence.text).strip(" ,.-?!")
        words = t.split()
        if len(words) < 3:
            continue
        value = 1.2 * count(HOOK, t) + (0.8 if "?" in sentence.text else 0.0) \
            - 0.12 * abs(len(words) - 8) - 0.07 * k - (0.7 if WEAK.match(t) else 0.0) \
            - 4 * count(RUDE, t)
        if value > best_value:
            best_value = value
            best = t + ("?" if sentence.text.rstrip().endswith("?") else "")
    if best is None:
        best = strip_fill(text).strip(" ,.-")
        if not best:
            best = "Big moment" if kind in LOUD_KINDS else "Clip"
    if len(best) > 52:
        best = cut_title(best)
    return best[:1].upper() + best[1:]


def moment_records(kept: Sequence[Candidate], sentences: Sequence[Sentence], dur: float, kind: str) -> list:
    records = []
    for k, cand in enumerate(kept, 1):
        loud = cand.first is None
        prev = sentences[cand.first - 1].b if not loud and cand.first > 0 else 0.0
        nxt = sentences[cand.last + 1].a if not loud and cand.last + 1 < len(sentences) else dur
        start = max(cand.start - min(0.2, max((cand.start - prev) / 2, 0.0)), 0.0)
        end = min(cand.end + min(0.45, max((nxt - cand.end) / 2, 0.05)), dur)
        run = [] if loud else sentences[cand.first:cand.last + 1]
        records.append({"id": "c%d" % k, "start": round(start, 2), "end": round(end, 2),
                        "score": int(round(min(46 + 56 * cand.v, 98))),
                        "title": title(run, cand.text, kind), "text": cand.text[:TEXT_CUT]})
    return records


def moments(dur: float, length: str, kind: str, words: Sequence[Sequence],
            S: Sequence[Sentence], curve: Sequence[float]) -> tuple:
    """The moment records, best first, and the number of clips aimed at."""
    lo, hi = clip_range(length, dur)
    cands = stretches(S, curve, lo, hi, SHARE.get(kind, SPEECH_SHARE))
    if kind in LOUD_KINDS or len(words) < dur * 0.35:
        cands += loud_windows(words, curve, dur, lo, hi, kind)
    want = want_count(dur)
    return moment_records(select(cands, 2 * want), S, dur, kind), want


# Waits between download attempts go through here, so a test can skip them.
nap = time.sleep


def fetch(link: str, folder: str) -> tuple:
    """Downloads a link into the job folder; its path and display name."""
    if not site_ok(link):
        raise Stop("use a YouTube, Vimeo or Twitch link")
    say("step", k="get", s="on", note="Reading the link")
    ytdlp = required_tool("yt-dlp")
    ran = run_tool([ytdlp, "-j", "--no-playlist", "--no-warnings", "--", link], "the link could not be opened")
    first = ran.out.splitlines()[0] if ran.out.strip() else ""
    meta = json.loads(first)
    meta = meta if isinstance(meta, dict) else {}
    if meta.get("is_live") is True:
        raise Stop("this is still live. Try again when the stream has ended")
    length = number(meta.get("duration")) or 0.0
    if length > MAX_LINK_HOURS * 3600:
        raise Stop("links work for videos up to %d hours. Download this one and cut it first" % MAX_LINK_HOURS)
    name = str(meta.get("title") or "") or "Video"
    say("source", name=name, dur=float(length))
    argv = [ytdlp, "--no-playlist", "--no-warnings", "--newline",
            "--ffmpeg-location", os.path.dirname(required_tool("ffmpeg")), "-f", FORMAT,
            "--merge-output-format", "mp4", "-o", os.path.join(folder, "source.%(ext)s"), "--", link]
    for attempt in range(len(RETRY_WAITS) + 1):
        try:
            run_followed(argv, "the video could not be downloaded", DOWNLOAD_PCT,
                         lambda v: say("pct", k="get", v=v))
            break
        except Stop:
            if attempt == len(RETRY_WAITS):
                raise
            nap(RETRY_WAITS[attempt])
    found = [(os.path.getsize(p), p) for p in glob.glob(os.path.join(glob.escape(folder), "source.*"))
             if os.path.isfile(p)]
    if not found:
        raise Stop("the video could not be downloaded")
    return max(found)[1], name


def sound_argv(ffmpeg: str, video: str, audio: str) -> list:
    """The sound as 16 kHz mono PCM on the file's own clock: word times count from the start
    that cuts seek from, so a sound that starts after the picture is padded with silence up
    to it instead of being pulled forward (and gaps inside are filled the same way)."""
    return [ffmpeg, "-y", "-loglevel", "error", "-i", media_arg(video), "-vn",
            "-af", "aresample=async=1:first_pts=0", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
            media_arg(audio)]


def hear(video: str, folder: str) -> tuple:
    """Speech to timed words: the sound as 16 kHz mono, then whisper-cli."""
    say("step", k="speech", s="on", note="Reading the sound")
    audio = os.path.join(folder, "audio.wav")
    run_tool(sound_argv(required_tool("ffmpeg"), video, audio), "the sound could not be read")
    speech = model()
    if speech is None:
        raise Stop(needs_text(["a whisper speech model"]))
    lang = "en" if ".en" in os.path.basename(speech) else "auto"
    run_followed([required_tool("whisper-cli"), "-m", speech, "-f", audio, "-l", lang, "-ml", "1", "-sow", "-oj",
                  "-of", os.path.join(folder, "whisper"), "-pp", "-np"],
                 "the speech could not be transcribed", SPEECH_PCT, lambda v: say("pct", k="speech", v=v))
    with open(os.path.join(folder, "whisper.json"), encoding="utf-8", errors="replace") as f:
        return whisper_words(json.load(f))


def cmd_prepare(args) -> None:
    link = args.url or ""
    lack = missing(bool(link))
    if lack:
        raise Stop(needs_text(lack))
    folder = job_dir(args.job)
    os.makedirs(folder, exist_ok=True)
    hold(folder)  # before the tidy, so that no other run's tidy can take it meanwhile
    tidy(job_root(), args.job)
    if link:
        src, name = fetch(link, folder)
    else:
        say("step", k="get", s="on", note="Reading the video")
        if args.src is None:
            raise ValueError("prepare needs --src FILE or --url LINK")
        src = expand(args.src)
        if not os.path.isfile(src):
            raise Stop("the video is not there any more")
        name = args.name or os.path.basename(src)
    name = plain_name(name)
    info = probe(src)
    if not info.sound:
        raise Stop("this video has no sound, so there is nothing to find moments in")
    if info.dur < MIN_DUR:
        raise Stop("this video is too short to cut clips from")
    say("source", name=name, dur=info.dur, w=info.w, h=info.h,
        thumb=shot(src, min(info.dur * 0.12, 60.0), "scale=760:-2", 5))
    say("step", k="get", s="ok", note="Done")
    words, lang = hear(src, folder)
    say("step", k="speech", s="ok", words=len(words), lang=lang, mins=info.dur / 60)
    say("step", k="find", s="on")
    curve = loudness(os.path.join(folder, "audio.wav"))
    found, want = moments(info.dur, args.length, args.kind, words, sentences(words), curve)
    for spent in ("audio.wav", "whisper.json"):
        try:
            os.remove(os.path.join(folder, spent))
        except FileNotFoundError:
            pass
    if not found:
        raise Stop("no moments of that length were found. Try Auto, or another length")
    write_json(os.path.join(folder, "job.json"),
               {"src": src, "name": name, "info": info.record(), "words": words, "lang": lang})
    say("moments", list=found, want=want, lang=lang)


# ---------------------------------------------------------------- framing

def shape(fmt: str) -> tuple:
    fw, _, fh = fmt.partition(":")
    return int(fw), int(fh)


def half(info: dict, fmt: str) -> float:
    """Half the cut-out's width as a share of the source picture's width."""
    fw, fh = shape(fmt)
    w, h = info["w"], info["h"]
    if w <= 0 or h <= 0:
        return 0.5
    return min(0.5, (h * fw / fh) / w / 2)


def height_share(info: dict, hw: float, fmt: str) -> float:
    fw, fh = shape(fmt)
    return min(1.0, (info["w"] * 2 * hw) * (fh / fw) / info["h"]) if info["h"] > 0 else 1.0


def inside(pts: list, hw: float) -> list:
    return [[t, round(min(max(x, hw), 1 - hw), 4)] for t, x in pts]


def where(pts: list, at: float) -> float:
    for (t0, x0), (t1, x1) in zip(pts, pts[1:]):
        if t0 <= at <= t1:
            return x1 if t1 == t0 else x0 + (x1 - x0) * (at - t0) / (t1 - t0)
    return pts[-1][1] if at > pts[-1][0] else pts[0][1]


def clip_words(words: list, start: float, end: float) -> list:
    return [[round(max(w[0] - start, 0), 3), round(min(w[1], end) - start, 3), w[2]]
            for w in words if start - 0.05 <= w[0] < end - 0.05]


def fill_gaps(at: dict, count: int) -> list:
    """A value for each of `count` frames from the covered ones in `at`: straight
    lines between covered frames, the first and last value held outside them."""
    covered = sorted(at)
    values, k = [], 0
    for i in range(count):
        while k < len(covered) and covered[k] < i:
            k += 1
        if k == 0:
            values.append(at[covered[0]])
        elif k == len(covered):
            values.append(at[covered[-1]])
        else:
            lo, hi = covered[k - 1], covered[k]
            values.append(at[lo] + (at[hi] - at[lo]) * (i - lo) / (hi - lo))
    return values


def shot_points(hits: list, t0: float) -> tuple:
    """Points of one shot from its frames' face hits (x, width); and
    whether a face was followed."""
    groups: list = []
    for f, frame in enumerate(hits):
        for x, w in frame:
            for group in groups:
                if abs(group[-1][1] - x) < 0.10:
                    group.append((f, x, w))
                    break
            else:
                groups.append([(f, x, w)])
    best = None
    for group in groups:
        if best is None or sum(m[2] for m in group) > sum(m[2] for m in best):
            best = group
    count = len(hits)
    if best is None or len({m[0] for m in best}) < max(2, 0.2 * count):
        return [(t0, 0.5)], False
    at = {}
    for f, x, _ in best:
        at[f] = x
    values = fill_gaps(at, count)
    med = [statistics.median(values[max(0, i - 5):i + 6]) for i in range(count)]
    if max(med) - min(med) < 0.07:
        return [(t0, statistics.median(med))], True
    ext = [med[0]] * 4 + med + [med[-1]] * 4
    smooth = [sum(ext[i:i + 9]) / 9 for i in range(count)]
    points = [(t0, smooth[0])]
    for q in range(4, count, 4):
        if abs(smooth[q] - points[-1][1]) > 0.012:
            hold = t0 + (q - 4) / TRACK_FPS
            if hold > points[-1][0] + 0.01:
                points.append((hold, points[-1][1]))
            points.append((t0 + q / TRACK_FPS, smooth[q]))
    return points, True


def frame_path(hits: list, cuts: Sequence[int]) -> tuple:
    """The frame path of a clip from per-frame face hits and the frames at
    which new shots begin; and whether any shot followed a face."""
    starts = [0] + [c for c in sorted(set(cuts)) if 0 < c < len(hits)]
    pts: list = []
    face = False
    for k, start in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(hits)
        t0 = start / TRACK_FPS
        points, followed = shot_points(hits[start:end], t0)
        face = face or followed
        if pts:  # hold until just before the cut, then jump with it
            pts.append([round(max(t0 - 0.002, pts[-1][0]), 3), pts[-1][1]])
        pts += [[round(t, 3), round(x, 4)] for t, x in points]
    return (pts or [[0, 0.5]]), face


def cascade_dirs(cv2) -> list:
    """Where the installed OpenCV keeps its cascades: its own data folder when
    the build has one (the pip wheels), else the shared folders of the system
    builds (Debian's opencv-data, Homebrew)."""
    own = getattr(getattr(cv2, "data", None), "haarcascades", "")
    return ([own] if own else []) + list(CASCADE_DIRS)


def cascade_dir(dirs: Iterable[str], isfile: Callable[[str], bool] = os.path.isfile) -> Optional[str]:
    """The first folder that holds both face cascades."""
    for folder in dirs:
        if all(isfile(os.path.join(folder, name)) for name in (FRONT, SIDE)):
            return folder
    return None


_spare: "queue.SimpleQueue" = queue.SimpleQueue()


def load_detectors() -> tuple:
    """A fresh pair of the front and side face detectors. A detector keeps the
    picture it searches inside itself, so each thread needs a pair of its own."""
    import cv2
    folder = cascade_dir(cascade_dirs(cv2))
    found = [cv2.CascadeClassifier(os.path.join(folder, name)) for name in (FRONT, SIDE)] if folder else []
    if not found or any(c.empty() for c in found):
        raise Stop(needs_text(["OpenCV for Python"]))
    return tuple(found)


def detectors() -> tuple:
    """A pair of detectors for the calling thread: a spare one, else loaded
    anew; hand it back with `return_detectors` so that the run reuses it."""
    try:
        return _spare.get_nowait()
    except queue.Empty:
        return load_detectors()


def return_detectors(pair: tuple) -> None:
    _spare.put(pair)


def frame_hits(frame, smallest: int) -> list:
    """The face hits (x, width) of one analysis frame, as shares of its width."""
    import cv2
    pair = detectors()
    try:
        front, side = pair
        size = (smallest, smallest)
        found = [(x + w / 2, w) for x, y, w, h in front.detectMultiScale(frame, 1.1, 5, minSize=size)]
        if not found:
            found = [(x + w / 2, w) for x, y, w, h in side.detectMultiScale(frame, 1.1, 5, minSize=size)]
            found += [(TRACK_W - x - w / 2, w) for x, y, w, h in
                      side.detectMultiScale(cv2.flip(frame, 1), 1.1, 5, minSize=size)]
    finally:
        return_detectors(pair)
    return [(x / TRACK_W, w / TRACK_W) for x, w in found]


def frame_workers(env: Optional[Mapping] = None) -> int:
    """How many analysis frames are searched at once: the positive count in
    TALVENORO_FRAME_WORKERS, else one per processor this run may use."""
    text = environ(env).get("TALVENORO_FRAME_WORKERS", "").strip()
    if re.fullmatch(r"[0-9]{1,4}", text) and int(text) > 0:
        return min(int(text), MOST_FRAME_WORKERS)
    try:
        return max(1, min(len(os.sched_getaffinity(0)), MOST_FRAME_WORKERS))
    except AttributeError:  # macOS has no affinity
        return max(1, min(os.cpu_count() or 1, MOST_FRAME_WORKERS))


def detect(frames: Iterable[bytes], height: int, workers: int = 1) -> tuple:
    """Face hits per frame, as shares of the width, and the cut frames.

    The frames are searched on up to `workers` threads at once (OpenCV lets go
    of the interpreter lock while it searches), each search on one thread
    only: OpenCV's own threads would hand back a frame's faces in the order
    they finish, and that order decides the grouping. So the hits are the same
    for any number of workers. At most two frames per worker are held."""
    import cv2
    import numpy
    cv2.setNumThreads(1)
    smallest = max(height // 14, 24)
    hits, cuts, prev = [], [], None
    pending: "collections.deque" = collections.deque()
    pool = ThreadPoolExecutor(workers) if workers > 1 else None
    try:
        for n, data in enumerate(frames):
            frame = numpy.frombuffer(data, numpy.uint8).reshape(height, TRACK_W)
            small = cv2.resize(frame, (64, 36), interpolation=cv2.INTER_AREA).astype(numpy.int16)
            if prev is not None and numpy.abs(small - prev).mean() > 26:
                cuts.append(n)
            prev = small
            if pool is None:
                hits.append(frame_hits(frame, smallest))
                continue
            pending.append(pool.submit(frame_hits, frame, smallest))
            if len(pending) >= 2 * workers:
                hits.append(pending.popleft().result())
        while pending:
            hits.append(pending.popleft().result())
    finally:
        if pool is not None:
            for job in pending:
                job.cancel()
            pool.shutdown(wait=True)
    return hits, cuts


def track(video: str, start: float, end: float, info: dict, follow: bool, workers: Optional[int] = None) -> tuple:
    if not follow:
        return [[0, 0.5]], False
    height = int(round(TRACK_W * info["h"] / info["w"] / 2)) * 2
    argv = [required_tool("ffmpeg"), "-loglevel", "error", "-ss", "%.3f" % start, "-t", "%.3f" % (end - start),
            "-i", media_arg(video), "-an", "-vf", "fps=%d,scale=%d:%d" % (TRACK_FPS, TRACK_W, height),
            "-pix_fmt", "gray", "-f", "rawvideo", "-"]
    workers = frame_workers() if workers is None else workers
    return_detectors(detectors())  # missing cascades stop the run before ffmpeg starts
    # ffmpeg's errors go to our own; its exit status is not looked at
    ran = run_tool(argv, None, read=lambda out: detect(pictures(out, TRACK_W * height), height, workers),
                   errors=PASS)
    return frame_path(*ran.out)


PICK_KEYS = ("id", "start", "end", "score", "title")
OUTSIDE = "that moment is not inside the video"
NO_PICTURE = "no picture came out"


def inside_video(start: float, end: float, dur: float) -> float:
    """The end of a stretch of the video, held at the video's end; refuses a stretch that has
    nothing of the video in it. An end a little past the video's is no fault: moment ends are
    rounded to two decimals, so the last moment can end up to 5 ms after the video does."""
    if start < 0 or end <= start or start >= dur:
        raise Stop(OUTSIDE)
    return min(end, dur)


def good_pick(pick) -> bool:
    if not (isinstance(pick, dict) and all(k in pick for k in PICK_KEYS)):
        return False
    return all(isinstance(pick[k], (int, float)) and not isinstance(pick[k], bool) and math.isfinite(pick[k])
               for k in ("start", "end", "score"))


def parse_picks(data) -> list:
    """The picks list from JSON text or UTF-8 bytes."""
    picks = json.loads(data)
    if not (isinstance(picks, list) and all(good_pick(p) for p in picks)):
        raise ValueError("the picks must be a JSON list of objects with id, start, end, score and title")
    return picks


def read_picks(where_from: str, stdin=None) -> list:
    """Picks from standard input ("-") or a file, read as bytes so that the
    locale never decides how they are decoded."""
    if where_from == "-":
        return parse_picks((stdin or sys.stdin.buffer).read())
    with open(where_from, "rb") as f:
        return parse_picks(f.read())


def following(faces: str, hw: float) -> bool:
    """Faces are followed for --faces 1 when the cut-out is narrower than 98 % of the width."""
    return faces == "1" and hw < 0.49


def read_json(path: str):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def write_json(path: str, value) -> None:
    """Writes beside the target and renames, so a reader never sees half a file."""
    part = path + ".part"
    with open(part, "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.replace(part, path)


def clip_record(pick: dict, words: list, pts: list, face: bool, fmt: str, info: dict, thumb: str) -> dict:
    return {"id": pick["id"], "start": pick["start"], "end": pick["end"], "score": int(pick["score"]),
            "title": str(pick["title"])[:90], "words": words, "pts": pts, "face": face, "format": fmt,
            "w": info["w"], "h": info["h"], "fps": info["fps"], "thumb": thumb}


def preview_filter(hw: float, vh: float, centre: float) -> str:
    return "crop=iw*%.4f:ih*%.4f:iw*%.4f:(ih-oh)/2,scale=-2:280" % (2 * hw, vh, max(centre - hw, 0))


# ---------------------------------------------------------------- sub-commands

def cmd_check(args) -> None:
    found = model()
    say("check", missing=missing(True), english=found is not None and ".en" in os.path.basename(found))


def cmd_look(args) -> None:
    lack = missing(False)
    if lack:
        raise Stop(needs_text(lack))
    src = expand(args.src)
    info = probe(src)
    say("source", name=os.path.basename(src), dur=info.dur, w=info.w, h=info.h,
        size=os.path.getsize(src), thumb=shot(src, min(info.dur * 0.12, 60.0), "scale=760:-2", 5))


def cmd_finish(args) -> None:
    folder = job_dir(args.job)
    hold(folder)
    job = read_json(os.path.join(folder, "job.json"))
    picks = read_picks(args.picks)
    info, src = job["info"], job["src"]
    ends = [inside_video(float(p["start"]), float(p["end"]), info["dur"]) for p in picks]  # before any work
    hw = half(info, args.format)
    vh = height_share(info, hw, args.format)
    say("step", k="frame", s="on")
    records = []
    for n, (pick, e) in enumerate(zip(picks, ends), 1):
        s = float(pick["start"])
        pts, face = track(src, s, e, info, following(args.faces, hw))
        pts = inside(pts, hw)
        at = min(1.0, (e - s) / 3)
        thumb = shot(src, s + at, preview_filter(hw, vh, where(pts, at)), 6)
        if e < pick["end"]:
            pick = dict(pick, end=e)
        record = clip_record(pick, clip_words(job["words"], s, e), pts, face, args.format, info, thumb)
        say("clip", clip=record, n=n, of=len(picks))
        records.append({k: v for k, v in record.items() if k != "thumb"})
    write_json(os.path.join(folder, "clips.json"), records)
    say("done", n=len(records))


# ---------------------------------------------------------------- media and export

PAD = 2.0
# style -> (text size for a frame whose shorter side is 1,080, most words a phrase)
CAPS = {"bold": (104, 3), "karaoke": (92, 4), "clean": (64, 5)}
PHRASE_CHARS = 20
PHRASE_GAP = 0.45
PHRASE_ENDS = (".", "!", "?", ",", ";", ":")
HOOK_SECONDS = 3.0
PROGRESS_EVERY = 0.4
NAME_CHARS = 70
NAME_BYTES = 255  # the longest file name in bytes of UTF-8 (APFS, ext4; HFS+ counts fewer)
FONT_FILES = "Inter-*.ttf"
WHITE, INK, LIME = "EFF2F2", "0C0B0B", "2EFFC8"

# Advance widths of the carried Inter Bold for " " to "~", in hundredths of
# the text size; scripts/caption-widths regenerates them from the font.
WIDE = (
    24, 34, 55, 65, 65, 102, 67, 34, 38, 38, 56, 68, 33, 47, 33, 39,  #  !"#$%&'()*+,-./
    67, 43, 63, 65, 68, 62, 65, 58, 65, 65, 33, 34, 68, 68, 68, 56,  # 0123456789:;<=>?
    102, 75, 66, 74, 72, 61, 59, 75, 75, 28, 58, 72, 57, 93, 76, 77,  # @ABCDEFGHIJKLMNO
    65, 78, 66, 65, 67, 73, 75, 104, 74, 73, 66, 38, 39, 38, 49, 48,  # PQRSTUVWXYZ[\]^_
    37, 58, 63, 59, 63, 60, 40, 63, 62, 27, 27, 58, 27, 91, 62, 61,  # `abcdefghijklmno
    63, 63, 41, 56, 37, 62, 60, 85, 58, 60, 57, 47, 37, 47, 68,  # pqrstuvwxyz{|}~
)
OTHER_WIDE = 75

UNSAFE = re.compile(r"[{}\\\n\r]")
NOT_WORD = re.compile(r"[^\w']")
NAME_UNSAFE = re.compile(r'[/\\:*?"<>|#\x00-\x1f]')
OUT_TIME = re.compile(r"out_time_us=(-?\d+)\s*$")


def num_text(value) -> str:
    """A number as ffmpeg reads it: whole numbers without a fraction."""
    return "%d" % value if float(value).is_integer() else repr(float(value))


def char_wide(ch: str) -> int:
    code = ord(ch)
    return WIDE[code - 32] if 32 <= code <= 126 else OTHER_WIDE


def text_width(texts: Sequence[str], style: str) -> float:
    """Width of words joined by blanks, in text sizes."""
    joined = " ".join(texts)
    if style == "bold":
        joined = joined.upper()
    return sum(char_wide(c) for c in joined) / 100 + (0.5 if style == "bold" else 0)


def size_scale(frame_width: int, frame_height: int) -> float:
    """Text sizes are for a frame whose shorter side is 1,080 pixels."""
    return min(frame_width, frame_height) / 1080


def room(style: str, frame_width: int, frame_height: int) -> float:
    """How many text sizes fit across 90 % of the frame's width."""
    return frame_width * 0.9 / (CAPS[style][0] * size_scale(frame_width, frame_height))


def stressed(texts: Sequence[str]) -> int:
    keys = [NOT_WORD.sub("", t).lower() for t in texts]
    return max(range(len(keys)), key=lambda i: (keys[i] not in SMALL, len(keys[i]), i))


@dataclass
class Phrase:
    a: float
    b: float
    words: list
    hi: int


def closes(current: list, after: Sequence, style: str, fit: float) -> bool:
    last, texts = current[-1], [w[2] for w in current]
    return (len(current) >= CAPS[style][1] or last[2].endswith(PHRASE_ENDS)
            or after[0] - last[1] > PHRASE_GAP
            or sum(len(t) for t in texts) + len(after[2]) > PHRASE_CHARS
            or text_width(texts + [after[2]], style) > fit)


def phrases(words: Sequence[Sequence], style: str, frame_width: int, frame_height: int) -> list:
    fit = room(style, frame_width, frame_height)
    out: list = []
    current: list = []
    for i, word in enumerate(words):
        current.append(word)
        after = words[i + 1] if i + 1 < len(words) else None
        if after is not None and not closes(current, after, style, fit):
            continue
        b = min(after[0], word[1] + 0.6) if after is not None else word[1] + 0.3
        out.append(Phrase(current[0][0], b, current, stressed([w[2] for w in current])))
        current = []
    return out


def safe(text: str) -> str:
    return UNSAFE.sub("", text)


def bare(text: str) -> str:
    return safe(text.rstrip(".,;:"))


def two_lines(text: str) -> str:
    words = text.split()
    if len(text) < 22 or len(words) < 3:
        return text

    def gap(k):
        return abs(len(" ".join(words[:k])) - len(" ".join(words[k:])))
    at = min(range(1, len(words)), key=gap)  # min keeps the first of equals
    return " ".join(words[:at]) + "\\N" + " ".join(words[at:])


def caps(words: Sequence[Sequence], frame_width: int, frame_height: int) -> dict:
    """Caption phrases of every style, as the page's editor draws them."""
    out = {}
    for style in CAPS:
        clean = safe if style == "clean" else bare
        out[style] = [{"a": round(p.a, 3), "b": round(p.b, 3), "hi": p.hi,
                       "w": [[w[0], clean(w[2])] for w in p.words]}
                      for p in phrases(words, style, frame_width, frame_height)]
    return out


def ass_time(seconds: float) -> str:
    cs = int(("%.2f" % max(seconds, 0.0)).replace(".", ""))  # rounds as the format does, then carries
    return "%d:%02d:%02d.%02d" % (cs // 360000, cs // 6000 % 60, cs // 100 % 60, cs % 100)


def event(layer: int, start: float, end: float, style: str, text: str) -> str:
    return "Dialogue: %d,%s,%s,%s,,0,0,0,,%s" % (layer, ass_time(start), ass_time(end), style, text)


def right_to_left(texts: Iterable[str]) -> bool:
    """Whether any text holds a letter of a right-to-left script (Hebrew, Arabic, ...)."""
    return any(unicodedata.bidirectional(c) in ("R", "AL") for text in texts for c in text)


def style_rows(frame_width: int, frame_height: int, encoding: int = 1) -> list:
    """The five style rows. Encoding -1 lets libass take each line's base direction from its
    text: with 1 the base is left to right, and the override tags that split a phrase into
    runs lay a right-to-left phrase out word by word from the left."""
    k = size_scale(frame_width, frame_height)
    low = int(frame_height * (0.24 if frame_height > frame_width else 0.10))

    def row(name, size, primary, outline, back, border, width, align, side, vertical):
        return ("Style: %s,Inter,%d,%s,%s,%s,%s,-1,0,0,0,100,100,0,0,%d,%d,0,%d,%d,%d,%d,%d"
                % (name, int(size * k), primary, primary, outline, back, border, int(width * k), align,
                   side, side, vertical, encoding))
    white, ink, lime, black = "&H00" + WHITE, "&H00" + INK, "&H00" + LIME, "&H00000000"
    return [
        row("Bold", CAPS["bold"][0], white, black, black, 1, 5, 2, 60, low),
        row("BoldHi", CAPS["bold"][0], ink, lime, lime, 3, 9, 2, 60, low),
        row("Karaoke", CAPS["karaoke"][0], white, black, black, 1, 5, 2, 60, low),
        row("Clean", CAPS["clean"][0], white, "&H50000000", black, 1, 2, 2, 60, low),
        row("Hook", 72, ink, white, white, 3, 16, 8, 80, int(frame_height * 0.15)),
    ]


def size_tag(phrase: Phrase, style: str, frame_width: int, frame_height: int) -> str:
    """A smaller text for a phrase too wide for the frame (a single long word)."""
    by = room(style, frame_width, frame_height) / text_width([w[2] for w in phrase.words], style)
    return "{\\fs%d}" % int(CAPS[style][0] * size_scale(frame_width, frame_height) * by) if by < 1 else ""


def caption_rows(words: Sequence[Sequence], style: str, frame_width: int, frame_height: int) -> list:
    """(start, row) of every caption event of a style."""
    rows = []
    for p in phrases(words, style, frame_width, frame_height):
        z = size_tag(p, style, frame_width, frame_height)
        if style == "bold":
            texts = [bare(w[2]).upper() for w in p.words]
            texts[p.hi] = "{\\rBoldHi}" + z + "\\h" + texts[p.hi] + "\\h{\\r}" + z
            rows.append((p.a, event(0, p.a, p.b, "Bold", z + "\\h".join(texts))))
        elif style == "karaoke":
            texts = [bare(w[2]).lower() for w in p.words]
            for i, word in enumerate(p.words):
                b = p.words[i + 1][0] if i + 1 < len(p.words) else p.b
                lit = " ".join("{\\c&H%s&}%s" % (LIME if j <= i else WHITE, t) for j, t in enumerate(texts))
                rows.append((word[0], event(0, word[0], b, "Karaoke", z + lit)))
        else:
            rows.append((p.a, event(0, p.a, p.b, "Clean", z + " ".join(safe(w[2]) for w in p.words))))
    return rows


def caption_script(clip: dict, frame_width: int, frame_height: int, style: str, hook: bool) -> Optional[str]:
    """The clip's ASS script, or None when it would have no events."""
    rows = []
    title = str(clip.get("title") or "")
    if hook and title:
        length = clip["end"] - clip["start"]
        rows.append(event(2, 0, min(HOOK_SECONDS, length), "Hook",
                          "{\\fad(0,160)}" + two_lines(safe(title))))
    if style in CAPS:
        timed = caption_rows(clip["words"], style, frame_width, frame_height)
        rows += [row for _, row in sorted(timed, key=lambda r: r[0])]
    if not rows:
        return None
    head = [
        "[Script Info]", "ScriptType: v4.00+", "PlayResX: %d" % frame_width, "PlayResY: %d" % frame_height,
        "WrapStyle: 0",
        "ScaledBorderAndShadow: yes", "",
        "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
        "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
    ] + style_rows(frame_width, frame_height, -1 if right_to_left(rows) else 1) + [
        "", "[Events]", "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
    ]
    return "\n".join(head + rows) + "\n"


def path_tree(pts: Sequence[Sequence], lo: int, hi: int) -> str:
    if hi - lo == 1:
        (t0, x0), (t1, x1) = pts[lo], pts[hi]
        if t1 - t0 < 0.0001 or abs(x1 - x0) < 0.00001:
            return "%.4f" % x1
        return "(%.4f+(%.5f)*clip((t-%.3f)/%.3f,0,1))" % (x0, x1 - x0, t0, t1 - t0)
    m = (lo + hi) // 2  # balanced, so long clips do not nest deeply
    return "if(lt(t,%.3f),%s,%s)" % (pts[m][0], path_tree(pts, lo, m), path_tree(pts, m, hi))


def path_expr(pts: Sequence[Sequence]) -> str:
    """The frame path as an ffmpeg expression of t, the clip's own time."""
    if len(pts) == 1:
        return "%.4f" % pts[0][1]
    return "if(lt(t,%.3f),%s,%.4f)" % (pts[-1][0], path_tree(pts, 0, len(pts) - 1), pts[-1][1])


def picture_filter(clip: dict) -> str:
    fmt = clip["format"]
    W, H = SHAPES[fmt]
    hw = half(clip, fmt)
    vh = height_share(clip, hw, fmt)
    return ("crop=w=iw*%.5f:h=ih*%.5f:x='iw*((%s)-%.5f)':y=(ih-oh)/2,scale=%d:%d:flags=lanczos,setsar=1,fps=%s"
            % (2 * hw, vh, path_expr(clip["pts"]), hw, W, H, num_text(clip["fps"])))


def clean_name(text: str) -> str:
    text = re.sub(r"\s+", " ", NAME_UNSAFE.sub(" ", text)).strip(" .")
    return text[:NAME_CHARS] or "Clip"


def name_bytes(text: str) -> int:
    """Bytes of a name on disk; a stray surrogate counts as three, never too few."""
    return len(text.encode("utf-8", "surrogatepass"))


def joins_previous(ch: str) -> bool:
    """A character drawn as part of the one before it: a combining mark, a variation
    selector, a skin tone, the joiner inside an emoji sequence."""
    return (unicodedata.category(ch) in ("Mn", "Mc", "Me") or ch == "\u200d"
            or 0x1F3FB <= ord(ch) <= 0x1F3FF or 0xE0020 <= ord(ch) <= 0xE007F)


def regional(ch: str) -> bool:
    return 0x1F1E6 <= ord(ch) <= 0x1F1FF


def second_of_flag(text: str, at: int) -> bool:
    """Whether text[at] is the second letter of a flag: regional letters pair up from the
    start of their run."""
    if not regional(text[at]):
        return False
    run = 0
    while at - run > 0 and regional(text[at - run - 1]):
        run += 1
    return run % 2 == 1


def fit_name(text: str, limit: int) -> str:
    """`text` cut to at most `limit` bytes of UTF-8, as file systems count a name, at a
    character boundary that splits no mark or emoji sequence from its base."""
    if name_bytes(text) <= limit:
        return text
    cut, used = 0, 0
    for ch in text:
        used += name_bytes(ch)
        if used > limit:
            break
        cut += 1
    whole = cut
    while whole > 0 and (joins_previous(text[whole]) or text[whole - 1] == "\u200d"
                         or second_of_flag(text, whole)):
        whole -= 1
    return text[:whole or cut].rstrip(" .")  # one huge cluster: cut inside it rather than lose it all


def target_name(title: str, n: int, of: int, taken: Callable[[str], bool]) -> str:
    base = clean_name(title)
    if of > 1:
        base = "%02d %s" % (n, base)

    def named(tail: str) -> str:  # the whole name within the limit, its ending kept
        return fit_name(base, NAME_BYTES - len(tail)) + tail
    name, k = named(".mp4"), 2
    while taken(name):
        name, k = named(" %d.mp4" % k), k + 1
    return name


def out_folder(out: str, folder: str, name: str, home_dir: Optional[str] = None) -> str:
    if out == "canvas":
        return os.path.join(folder, "canvas")
    if out == "auto":
        return os.path.join(clips_dir(home_dir), fit_name(clean_name(name), NAME_BYTES))
    return expand(out, home_dir)


def out_percent(text: str, length: float) -> Optional[float]:
    """Percent of the clip done, from one -progress line; None for other lines."""
    hit = OUT_TIME.match(text)
    if not hit:
        return None
    if length <= 0:
        return 100.0
    return round(min(max(int(hit.group(1)), 0) / 1e6 / length, 1.0) * 100, 1)


class Every:
    """Lets something happen at most once per `seconds`; the first time at once."""

    def __init__(self, seconds: float, clock: Callable[[], float] = time.monotonic):
        self.seconds, self.clock, self.last = seconds, clock, None

    def due(self) -> bool:
        now = self.clock()
        if self.last is not None and now - self.last <= self.seconds:
            return False
        self.last = now
        return True


def run_export(argv: Sequence[str], on_line: Callable[[str], None], cwd: Optional[str] = None) -> None:
    """The export's ffmpeg run, each progress line to `on_line` as it comes."""
    try:
        run_tool(argv, "the clip could not be exported", read=lines_to(on_line), cwd=cwd)
    except ToolFailed as failed:
        if "No such filter" in failed.err:  # an ffmpeg built without libass
            raise Stop("captions need the full version of ffmpeg on this computer") from None
        raise


def media_argv(ffmpeg: str, src: str, clip: dict, lead: float, fps, out: str) -> list:
    length = "%.3f" % (clip["end"] - clip["start"] + lead + PAD)
    # The length goes before and after the input: the rate filter otherwise
    # holds the last picture past the input's end.
    return [ffmpeg, "-y", "-loglevel", "error", "-ss", "%.3f" % (clip["start"] - lead), "-t", length,
            "-i", media_arg(src), "-t", length, "-map", "0:v:0", "-map", "0:a:0",
            "-vf", "scale='min(1920,iw)':-2,fps=%s" % num_text(fps),
            "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-g", "30",
            "-c:a", "aac", "-ar", "48000", "-ac", "2", "-b:a", "160k", "-movflags", "+faststart", out]


def export_argv(ffmpeg: str, src: str, clip: dict, vf: str, out: str) -> list:
    length = "%.3f" % (clip["end"] - clip["start"])
    return [ffmpeg, "-y", "-loglevel", "error", "-progress", "pipe:1", "-ss", "%.3f" % clip["start"],
            "-t", length, "-i", media_arg(src), "-t", length, "-map", "0:v:0", "-map", "0:a:0",
            "-vf", vf, "-c:v", "libx264", "-preset", "medium", "-crf", "19", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-ar", "48000", "-b:a", "192k", "-movflags", "+faststart", out]


def find_clip(folder: str, clip_id: str) -> dict:
    for record in read_json(os.path.join(folder, "clips.json")):
        if isinstance(record, dict) and record.get("id") == clip_id:
            return record
    raise Stop("that clip is not in this job any more")


def copy_fonts(folder: str, engine_dir: str = ENGINE_DIR) -> None:
    fonts = os.path.join(folder, "fonts")
    os.makedirs(fonts, exist_ok=True)
    for path in sorted(glob.glob(os.path.join(glob.escape(engine_dir), FONT_FILES))):
        target = os.path.join(fonts, os.path.basename(path))
        if not os.path.exists(target):
            shutil.copyfile(path, target)


def pictured(path: str) -> Optional[Probe]:
    """The probe record of a file ffmpeg wrote, or None when it holds no picture: ffmpeg
    ends well and writes an empty container when the cut lies past the video's end."""
    required_tool("ffprobe")  # a missing tool is said as such, not taken for an empty file
    try:
        return probe(path)
    except Stop:
        return None


def removed(path: str) -> None:
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def cmd_media(args) -> None:
    folder = os.path.abspath(job_dir(args.job))
    hold(folder)
    job = read_json(os.path.join(folder, "job.json"))
    clip = find_clip(folder, args.clip)
    inside_video(clip["start"], clip["end"], job["info"]["dur"])
    lead = min(PAD, clip["start"])
    fps = job["info"]["fps"]
    name = args.clip + ".media.mp4"
    path = os.path.join(folder, name)
    info = pictured(path) if os.path.exists(path) else None
    if info is None:  # an empty copy left by an older run is made again
        part = os.path.join(folder, args.clip + ".part.mp4")
        try:
            run_tool(media_argv(required_tool("ffmpeg"), job["src"], clip, lead, fps, part), "the clip could not be cut")
            info = pictured(part)
            if info is None:
                raise Stop("the clip could not be cut: " + NO_PICTURE)
        except BaseException:
            removed(part)
            raise
        os.replace(part, path)
    say("file", id=args.clip, file=name, path=path, lead=round(lead, 3), size=os.path.getsize(path),
        caps=caps(clip["words"], *SHAPES[clip["format"]]), w=info.w, h=info.h, fps=fps, dur=info.dur)


def export_clip(job: dict, folder: str, clip_id: str, n: int, of: int, args, target_dir: str) -> str:
    """Renders one clip into the target folder; gives the file's name."""
    clip = find_clip(folder, clip_id)
    inside_video(clip["start"], clip["end"], job["info"]["dur"])
    W, H = SHAPES[clip["format"]]
    vf = picture_filter(clip)
    script = caption_script(clip, W, H, args.captions, args.hook == "1")
    if script is not None:
        with open(os.path.join(folder, clip_id + ".ass"), "w", encoding="utf-8") as f:
            f.write(script)
        vf += ",ass=%s.ass:fontsdir=fonts" % clip_id  # both found from the job folder, ffmpeg's own
        copy_fonts(folder)
    name = target_name(str(clip.get("title") or ""), n, of, lambda x: os.path.lexists(os.path.join(target_dir, x)))
    say("pct", k="export", id=clip_id, n=n, of=of, v=0.0)
    length = clip["end"] - clip["start"]
    gate = Every(PROGRESS_EVERY)

    def progress(text: str) -> None:
        v = out_percent(text, length)
        if v is not None and gate.due():
            say("pct", k="export", id=clip_id, n=n, of=of, v=v)
    encoded = os.path.join(folder, clip_id + ".export.mp4")
    try:
        run_export(export_argv(required_tool("ffmpeg"), job["src"], clip, vf, encoded), progress, cwd=folder)
        if pictured(encoded) is None:
            raise Stop("the clip could not be exported: " + NO_PICTURE)
        shutil.move(encoded, os.path.join(target_dir, name))  # the target may be on another disk
    except BaseException:
        removed(encoded)  # a half-made or empty file is of no use to anyone
        raise
    return name


def cmd_export(args) -> None:
    folder = os.path.abspath(job_dir(args.job))  # ffmpeg runs inside it
    hold(folder)
    job = read_json(os.path.join(folder, "job.json"))
    target_dir = out_folder(args.out, folder, job["name"])
    os.makedirs(target_dir, exist_ok=True)
    for n, clip_id in enumerate(args.clips, 1):
        name = export_clip(job, folder, clip_id, n, len(args.clips), args, target_dir)
        target = os.path.join(target_dir, name)
        say("saved", id=clip_id, path=target, name=name, file="canvas/" + name if args.out == "canvas" else "",
            size=os.path.getsize(target))
    say("done", n=len(args.clips), dir=target_dir)


# name -> (function, [(option args, option settings)])
COMMANDS = {
    "check": (cmd_check, []),
    "look": (cmd_look, [(("--src",), {"required": True, "metavar": "FILE"})]),
    "prepare": (cmd_prepare, [(("job",), {}),
                              (("--src",), {"metavar": "FILE"}),
                              (("--url",), {"metavar": "LINK"}),
                              (("--name",), {"default": ""}),
                              (("--length",), {"default": "auto"}),
                              (("--kind",), {"default": "podcast"})]),
    "finish": (cmd_finish, [(("job",), {}),
                            (("--picks",), {"required": True, "metavar": "FILE"}),
                            (("--format",), {"default": "9:16", "choices": tuple(SHAPES)}),
                            (("--faces",), {"default": "1"})]),
    "media": (cmd_media, [(("job",), {}), (("clip",), {})]),
    "export": (cmd_export, [(("job",), {}), (("clips",), {"nargs": "+", "metavar": "clip"}),
                            (("--out",), {"required": True, "metavar": "DIR"}),
                            (("--captions",), {"default": "bold"}),
                            (("--hook",), {"default": "1"})]),
}


class Parser(argparse.ArgumentParser):
    """Help goes to standard error: standard output carries messages only."""

    def print_help(self, file=None):
        super().print_help(file or sys.stderr)


def parser() -> argparse.ArgumentParser:
    top = Parser(prog="engine.py", allow_abbrev=False, description="Talvenoro clipping engine")
    subs = top.add_subparsers(dest="command", metavar="COMMAND", required=True, parser_class=Parser)
    for name, (func, options) in COMMANDS.items():
        sub = subs.add_parser(name, allow_abbrev=False)
        for flags, settings in options:
            sub.add_argument(*flags, **settings)
        sub.set_defaults(func=func)
    return top


# ---------------------------------------------------------------- process

def on_term(signum, frame) -> None:
    # The host stops a run with SIGTERM; take every tool down with us.
    if os.getpgrp() == os.getpid():
        os.killpg(0, signal.SIGKILL)
    for proc in list(_children):
        try:
            proc.kill()
        except OSError:
            pass
    os.kill(os.getpid(), signal.SIGKILL)


def own_group() -> None:
    try:
        os.setpgid(0, 0)
    except OSError:
        pass
    signal.signal(signal.SIGTERM, on_term)


def main(argv: Optional[Sequence[str]] = None, env: Optional[Mapping] = None) -> int:
    """Runs one command; in `env` instead of the environment this run started with, when
    handed one (for that command only)."""
    global _environ
    started_with = _environ
    if env is not None:
        _environ = dict(env)
    try:
        return run_command(argv)
    finally:
        _environ = started_with


def run_command(argv: Optional[Sequence[str]]) -> int:
    own_group()
    args = parser().parse_args(argv)
    try:
        args.func(args)
        return 0
    except Stop as stop:
        message = str(stop)
    except BrokenPipeError:
        return 1  # nobody is reading any more
    except Exception as exc:  # the page shows this line as it is
        message = failure_text(exc)
    try:
        say("error", message=message)
    except OSError:
        pass
    return 1


def utf8_everywhere() -> None:
    """Arguments, file names and the standard streams are UTF-8 whatever the locale, as on
    macOS: under a locale of another encoding the engine starts again, in place (same
    process), in Python's UTF-8 mode."""
    if sys.flags.utf8_mode or sys.getfilesystemencoding().lower().replace("-", "") == "utf8":
        return
    if not getattr(sys, "orig_argv", None):
        return
    os.execv(sys.executable, [sys.executable, "-X", "utf8"] + sys.orig_argv[1:])


if __name__ == "__main__":
    utf8_everywhere()
    sys.exit(main())
