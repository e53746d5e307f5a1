"""Job ids, folders and the clean-up of old jobs."""

import os
import pwd

import pytest

import engine as eng


@pytest.mark.parametrize("job, ok", [
    ("abcd", True),
    ("0123456789abcdef0123456789abcdef", True),
    ("-abc", True),
    ("a" * 40, True),
    ("abc", False),
    ("a" * 41, False),
    ("ABCD", False),
    ("ab_cd", False),
    ("../abcd", False),
    ("abcd/..", False),
    ("abcd\n", False),
    ("", False),
])
def test_job_dir_accepts_only_job_ids(job, ok, tmp_path):
    env = {"TALVENORO_CLIP_CACHE": str(tmp_path)}
    if ok:
        assert eng.job_dir(job, env) == os.path.join(str(tmp_path), job)
    else:
        with pytest.raises(eng.Stop, match="^that is not a clipping job$"):
            eng.job_dir(job, env)


@pytest.mark.parametrize("env, expected", [
    ({"TALVENORO_CLIP_CACHE": "/jobs"}, "/jobs"),
    ({"TALVENORO_CLIP_CACHE": ""}, "/h/Library/Caches/Talvenoro/clipping"),
    ({}, "/h/Library/Caches/Talvenoro/clipping"),
])
def test_job_root(env, expected):
    assert eng.job_root(env, "/h") == expected


@pytest.mark.parametrize("env, expected", [
    ({"TALVENORO_KIT": "/pack"}, "/pack"),
    ({"TALVENORO_KIT": ""}, os.path.join(eng.ENGINE_DIR, "kit")),
    ({}, os.path.join(eng.ENGINE_DIR, "kit")),
])
def test_kit_dir(env, expected):
    assert eng.kit_dir(env) == expected


@pytest.mark.parametrize("env, expected", [
    ({"HOME": "/h"}, "/h"),
    ({"HOME": "/h//"}, "/h"),
    ({"HOME": ""}, "/"),
    ({}, pwd.getpwuid(os.getuid()).pw_dir),  # no HOME: the account's own folder
])
def test_home_reads_the_environment_it_is_handed(env, expected):
    assert eng.home(env) == expected
    assert eng.job_root(env) == os.path.join(expected, "Library", "Caches", "Talvenoro", "clipping")


@pytest.mark.parametrize("path, expected", [
    ("~", "/h"), ("~/a.mp4", "/h/a.mp4"), ("~x/a.mp4", "~x/a.mp4"), ("/a/~/b", "/a/~/b"), ("a", "a"),
])
def test_expand_home(path, expected):
    assert eng.expand(path, "/h") == expected


def test_tidy_keeps_the_current_job_and_the_three_newest_others(tmp_path):
    root = tmp_path / "jobs"
    root.mkdir()
    for age in range(6):  # job0 newest ... job5 oldest
        job = root / ("job%d" % age)
        (job / "fonts").mkdir(parents=True)
        (job / "fonts" / "Inter-Bold.ttf").write_bytes(b"x")
        os.utime(job, (1_000_000 - age * 100, 1_000_000 - age * 100))
    current = root / "cur0"
    current.mkdir()
    os.utime(current, (1, 1))  # oldest of all, but it is the one running
    (root / "notes.txt").write_text("a plain file")
    os.utime(root / "notes.txt", (2, 2))
    eng.tidy(str(root), "cur0")
    assert sorted(os.listdir(root)) == ["cur0", "job0", "job1", "job2", "notes.txt"]


def test_tidy_without_a_job_root_does_nothing(tmp_path):
    eng.tidy(str(tmp_path / "none"), "abcd")
    assert not (tmp_path / "none").exists()


HOLDER = ("import sys; sys.path.insert(0, %r); import engine; engine.hold(sys.argv[1]); "
          "print('held', flush=True); sys.stdin.read()" % eng.ENGINE_DIR)


def test_tidy_spares_a_job_a_run_holds_until_the_run_ends(tmp_path):
    import subprocess
    root = tmp_path / "jobs"
    for age, name in enumerate(["new4", "new3", "new2", "new1", "busy"]):  # busy is the oldest
        (root / name / "sub").mkdir(parents=True)
        (root / name / "upload.mp4").write_bytes(b"video")
        os.utime(root / name, (1_000_000 - age * 100, 1_000_000 - age * 100))
    run = subprocess.Popen(["/usr/bin/python3", "-c", HOLDER, str(root / "busy")], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
    try:
        assert run.stdout.readline() == "held\n"
        eng.tidy(str(root), "cur0")
        # the held job stays with its upload; the three newest others stay, as ever
        assert sorted(os.listdir(root)) == ["busy", "new2", "new3", "new4"]
        assert (root / "busy" / "upload.mp4").read_bytes() == b"video"
    finally:
        run.stdin.close()
        run.wait(timeout=60)
    eng.tidy(str(root), "cur0")
    assert sorted(os.listdir(root)) == ["new2", "new3", "new4"]


def test_hold_on_a_missing_folder_holds_nothing(tmp_path):
    before = list(eng._job_locks)
    eng.hold(str(tmp_path / "gone"))
    assert eng._job_locks == before
