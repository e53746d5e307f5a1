"""The launcher's choice of a Python, with stand-in Pythons and engines."""

import json
import shutil
import subprocess

import pytest

from conftest import CLIP_SH, engine, hidden, in_namespace, needs_unshare

NO_PYTHON = '{"t":"error","message":"needs Python 3 with OpenCV on this computer"}\n'

# A stand-in Python: passes or fails the OpenCV import test, and when run
# for real records its pid and arguments.
PYTHON = """#!/bin/sh
if [ "$1" = -I ] && [ "$2" = -c ]; then exit {vision}; fi
printf '%s\\n' "$$" "$0" "$@" > "{log}"
echo '{{"t": "stand-in"}}'
"""

# A stand-in engine that tells which Python ran it and how.
ENGINE = """import json, sys
print(json.dumps({"python": sys.executable, "isolated": sys.flags.isolated, "argv": sys.argv}))
"""


def python(path, vision, log):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(PYTHON.format(vision=0 if vision else 1, log=log))
    path.chmod(0o755)
    return path


@pytest.fixture
def kit(tmp_path):
    """A copy of the launcher beside a stand-in engine."""
    folder = tmp_path / "kit folder"
    folder.mkdir()
    shutil.copy(CLIP_SH, folder / "clip.sh")
    (folder / "engine.py").write_text(ENGINE)
    return folder


def recorded(log):
    pid, exe, *args = log.read_text().splitlines()
    return int(pid), exe, args


@pytest.mark.parametrize("where", ["env", "empty", "unset"])
def test_pack_python_with_opencv_runs_isolated_in_place_of_the_launcher(kit, tmp_path, where):
    log = tmp_path / "ran.log"
    pack = tmp_path / "pack" if where == "env" else kit / "kit"
    py = python(pack / "python" / "bin" / "python3", True, log)
    env = {"PATH": "/usr/bin:/bin"}
    if where == "env":
        env["TALVENORO_KIT"] = str(pack)
    elif where == "empty":
        env["TALVENORO_KIT"] = ""
    proc = subprocess.Popen(["/bin/bash", str(kit / "clip.sh"), "look", "--src", "a b.mp4"],
                            env=env, stdout=subprocess.PIPE, text=True)
    out, _ = proc.communicate(timeout=30)
    assert proc.returncode == 0
    assert out == '{"t": "stand-in"}\n'
    pid, exe, args = recorded(log)
    assert pid == proc.pid  # exec: the host's child is the engine itself
    assert exe == str(py)
    assert args == ["-I", str(kit / "engine.py"), "look", "--src", "a b.mp4"]


def test_pack_python_without_opencv_gives_way_to_the_system_python(kit, tmp_path):
    pack = tmp_path / "pack"
    log = tmp_path / "ran.log"
    python(pack / "python" / "bin" / "python3", False, log)
    res = engine(["check", "--x y"], {"TALVENORO_KIT": str(pack), "PATH": "/usr/bin:/bin"},
                 launcher=kit / "clip.sh")
    assert not log.exists()
    assert res.code == 0
    assert res.lines == [{"python": "/usr/bin/python3", "isolated": 0,
                          "argv": [str(kit / "engine.py"), "check", "--x y"]}]


def test_launcher_called_by_a_relative_path_still_names_the_engine_absolutely(kit):
    proc = subprocess.run(["/bin/bash", "clip.sh", "check"], cwd=kit, env={"PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True, timeout=30)
    assert json.loads(proc.stdout)["argv"][0] == str(kit / "engine.py")


@needs_unshare
@pytest.mark.parametrize("case", ["none", "system python without opencv"])
def test_no_python_with_opencv_gives_the_launchers_own_error_line(kit, tmp_path, case):
    if case == "none":
        setup = hidden(["/usr/bin/python3"], tmp_path)
    else:
        fake = python(tmp_path / "sys" / "python3", False, tmp_path / "ran.log")
        setup = ["/usr/bin/mount --bind %s /usr/bin/python3" % fake]
    res = in_namespace(setup, ["/bin/bash", kit / "clip.sh", "check"], {"PATH": "/usr/bin:/bin"})
    assert (res.code, res.out) == (1, NO_PYTHON)
    assert not (tmp_path / "ran.log").exists()


@needs_unshare
def test_a_python_without_opencv_still_runs_the_engine_so_it_can_say_what_is_missing(kit, tmp_path):
    local = tmp_path / "local"
    log = tmp_path / "ran.log"
    python(local / "python3", False, log)
    setup = hidden(["/usr/bin/python3"], tmp_path) + ["/usr/bin/mount --bind %s /usr/local/bin" % local]
    res = in_namespace(setup, ["/bin/bash", kit / "clip.sh", "check"], {"PATH": "/usr/bin:/bin"})
    assert res.out == '{"t": "stand-in"}\n'
    _, exe, args = recorded(log)
    assert exe == "/usr/local/bin/python3"
    assert args == [str(kit / "engine.py"), "check"]  # not isolated


@needs_unshare
def test_install_places_are_tried_in_order(kit, tmp_path):
    """/opt/homebrew comes before /usr/bin; the first one with OpenCV wins."""
    opt = tmp_path / "opt"
    log = tmp_path / "ran.log"
    python(opt / "homebrew" / "bin" / "python3", True, log)
    setup = ["/usr/bin/mount --bind %s /opt" % opt]
    res = in_namespace(setup, ["/bin/bash", kit / "clip.sh", "check"], {"PATH": "/usr/bin:/bin"})
    assert res.out == '{"t": "stand-in"}\n'
    _, exe, args = recorded(log)
    assert (exe, args) == ("/opt/homebrew/bin/python3", [str(kit / "engine.py"), "check"])


@needs_unshare
def test_a_folder_named_python3_is_never_run(kit, tmp_path):
    """Without a Python that imports OpenCV the last try takes only a file, never a folder."""
    opt = tmp_path / "opt"
    (opt / "homebrew" / "bin" / "python3").mkdir(parents=True)
    local = tmp_path / "local"
    log = tmp_path / "ran.log"
    python(local / "python3", False, log)
    setup = hidden(["/usr/bin/python3"], tmp_path) + ["/usr/bin/mount --bind %s /opt" % opt,
                                                      "/usr/bin/mount --bind %s /usr/local/bin" % local]
    res = in_namespace(setup, ["/bin/bash", kit / "clip.sh", "check"], {"PATH": "/usr/bin:/bin"})
    assert res.out == '{"t": "stand-in"}\n', res.err
    assert recorded(log)[1] == "/usr/local/bin/python3"
