"""The engine speaks UTF-8 whatever the locale, and names that are no UTF-8 reach the host
as U+FFFD rather than as bytes it would refuse."""

import json
import os
import shutil
import subprocess

import pytest

from conftest import CLIP_SH, ENGINE_PY

LOCALE = "en_US.ISO-8859-1"


@pytest.fixture(scope="session")
def latin1(tmp_path_factory):
    """An ISO-8859-1 locale built into a folder of its own (LOCPATH), none installed needed."""
    if not shutil.which("localedef") or not os.path.exists("/usr/share/i18n/locales/en_US"):
        pytest.skip("needs localedef and the en_US locale source")
    folder = tmp_path_factory.mktemp("locales")
    made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1", str(folder / LOCALE)],
                          capture_output=True, timeout=60)
    if made.returncode not in (0, 1) or not (folder / LOCALE).exists():
        pytest.skip("localedef could not build %s: %s" % (LOCALE, made.stderr[-200:]))
    return {"LOCPATH": str(folder), "LANG": LOCALE, "LC_ALL": LOCALE}


def run_raw(argv, env):
    """Runs and gives (exit status, output lines as bytes, standard error)."""
    proc = subprocess.run(argv, env=env, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    return proc.returncode, proc.stdout.splitlines(), proc.stderr.decode("utf-8", "replace")


def test_the_locale_really_is_latin1(latin1, world):
    env = dict(world["env"], **latin1)
    out = subprocess.run(["/usr/bin/python3", "-c", "import sys; print(sys.getfilesystemencoding())"],
                         env=env, capture_output=True, text=True, timeout=60).stdout.strip()
    assert out == "iso8859-1"


@pytest.mark.parametrize("name, shown", [
    ("☕ wörld.mp4".encode(), "☕ wörld.mp4"),
    (b"caf\xe9 \xff.mp4", "caf\ufffd \ufffd.mp4"),  # Latin-1 bytes: no UTF-8
])
@pytest.mark.parametrize("how", ["launcher", "engine"])
@pytest.mark.parametrize("streams", ["latin-1 locale", "latin-1 streams"])
def test_look_names_the_file_in_utf8_under_a_latin1_locale(latin1, world, media, name, shown, how, streams):
    src = os.path.join(os.fsencode(str(world["home"])), name)
    shutil.copy(media["plain"], src)
    # Either the whole locale is Latin-1, or (as on a Mac, whose file names are always UTF-8)
    # only the standard streams are.
    env = dict(world["env"], **(latin1 if streams == "latin-1 locale" else {"PYTHONIOENCODING": "iso8859-1"}))
    argv = [b"/bin/bash", os.fsencode(str(CLIP_SH))] if how == "launcher" else [b"/usr/bin/python3", os.fsencode(ENGINE_PY)]
    code, lines, err = run_raw(argv + [b"look", b"--src", src], env)
    assert code == 0, err
    (line,) = lines
    msg = json.loads(line.decode("utf-8"))  # strict: every byte is UTF-8
    assert (msg["t"], msg["name"]) == ("source", shown)


def test_errors_carry_names_in_utf8_too(latin1, world):
    env = dict(world["env"], **latin1)
    code, lines, err = run_raw([b"/usr/bin/python3", os.fsencode(ENGINE_PY), b"look", b"--src",
                                "gone ☕ \xff".encode("utf-8", "surrogateescape")], env)
    assert code == 1, err
    (line,) = lines
    msg = json.loads(line.decode("utf-8"))
    assert msg["t"] == "error"
    assert "Traceback" not in err
