#!/usr/bin/python3
"""End-to-end runs of clip jobs through the real window with the kit the program carries:
the page uploads a small generated video in chunks, picks it through the scripted open
panel, has the real engine look at it (system Python, OpenCV and ffmpeg), hears the
engine's lines through window.talvenoroClip, reads the upload back, and stops a long run.
"""
import base64
import json
import os
import subprocess
import tempfile
import threading

import harness as h

JOB = "0123456789abcdef0123456789abcdef"
CHUNK = 32768
IDENTIFIER = "app.talvenoro.desktop"

CLIP = r"""
var T = window.__TALVENORO__;
function settle(p) { return p.then(function (v) { return {ok: v}; }, function (e) { return {error: e}; }); }
async function until(test) { while (!test()) await new Promise(function (r) { setTimeout(r, 20); }); }
function of(run) { return e2e.clips.filter(function (n) { return n.run === run; }); }
"""


def make_video(path):
    subprocess.run(["/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=10",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000", "-t", "12", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", path], check=True, stdin=subprocess.DEVNULL, timeout=60)


class ClipTest(h.LaunchedTest):
    launch_env = {"TALVENORO_E2E_PANEL": "@HOME@/Library/Caches/Talvenoro/clipping/%s/upload.mp4" % JOB}

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            make_video(os.path.join(tmp, "v.mp4"))
            with open(os.path.join(tmp, "v.mp4"), "rb") as f:
                cls.video = f.read()
        super().setUpClass()
        # The engine needs a speech recogniser and a model before it looks at anything; a
        # recogniser that never finishes makes a run that lasts until it is stopped.
        recogniser = os.path.join(cls.launch.bin, "whisper-cli")
        with open(recogniser, "w") as f:
            f.write("#!/bin/sh\nexec sleep 120\n")
        os.chmod(recogniser, 0o755)
        models = os.path.join(cls.launch.home, "Library", "Application Support", IDENTIFIER, "clipping", "models")
        os.makedirs(models)
        with open(os.path.join(models, "ggml-tiny.bin"), "wb") as f:
            f.write(b"model")

    def run_js(self, code):
        return self.site.run(self.page, CLIP + code)

    def test_1_upload_pick_look_and_read_back(self):
        chunks = [base64.b64encode(self.video[i:i + CHUNK]).decode() for i in range(0, len(self.video), CHUNK)]
        self.assertGreater(len(chunks), 2)
        result = self.run_js("""
            e2e.clips.length = 0;
            var chunks = %s, put = [];
            for (var i = 0; i < chunks.length; i++)
              put.push(await T.invoke('clip_put', {job: %s, data: chunks[i], first: i === 0}));
            var picked = await T.invoke('clip_pick');
            await T.invoke('clip_run', {run: 'look-1', args: ['look', '--pick', picked.id]});
            await until(function () { return of('look-1').some(function (n) { return n.done; }); });
            var back = await T.invoke('clip_read', {job: %s, file: 'upload.mp4', offset: 0});
            var end = await T.invoke('clip_read', {job: %s, file: 'upload.mp4', offset: %d});
            return {put: put, picked: picked, notices: of('look-1'), back: back, end: end};"""
                             % (json.dumps(chunks), json.dumps(JOB), json.dumps(JOB), json.dumps(JOB), len(self.video)))
        self.assertEqual(result["put"], [None] * len(chunks))
        self.assertEqual(list(result["picked"]), ["id"])
        self.assertRegex(result["picked"]["id"], "^[0-9a-f]{32}$")
        notices = result["notices"]
        self.assertEqual(len(notices), 2, notices)
        self.assertEqual(set(notices[0]), {"line", "run"})
        source = json.loads(notices[0]["line"])
        self.assertEqual(source["t"], "source", source)
        self.assertEqual((source["name"], source["w"], source["h"], source["size"]),
                         ("upload.mp4", 160, 96, len(self.video)))
        self.assertTrue(source["thumb"].startswith("data:image/jpeg;base64,"))
        self.assertEqual(notices[1], {"done": True, "run": "look-1"})
        self.assertEqual(base64.b64decode(result["back"]), self.video)
        self.assertEqual(result["end"], "")

    def test_2_a_long_run_stops(self):
        result = self.run_js("""
            e2e.clips.length = 0;
            await T.invoke('clip_run', {run: 'long', args: ['prepare', %s, '--sent', '--kind', 'podcast']});
            // The recogniser has started once the engine says it is reading the sound.
            await until(function () { return of('long').some(function (n) { return n.line && n.line.indexOf('"speech"') >= 0; }); });
            var stopped = await T.invoke('clip_stop', {run: 'long'});
            await until(function () { return of('long').some(function (n) { return n.done; }); });
            return {stopped: stopped, notices: of('long')};""" % json.dumps(JOB))
        self.assertIsNone(result["stopped"])
        notices = result["notices"]
        self.assertEqual(notices[-1], {"done": True, "run": "long"})
        self.assertEqual(sum(1 for n in notices if "done" in n), 1)
        lines = [json.loads(n["line"]) for n in notices[:-1]]
        self.assertEqual(lines[0], {"t": "step", "k": "get", "s": "on", "note": "Reading the video"})
        self.assertFalse(any(m["t"] == "error" for m in lines), lines)

    def test_3_bad_input_answers_its_text(self):
        answers = self.run_js("""
            return [await settle(T.invoke('clip_read', {job: %s, file: '../%s/upload.mp4', offset: 0})),
                    await settle(T.invoke('clip_put', {job: 'abc', data: 'AAAA', first: true})),
                    await settle(T.invoke('clip_put', {job: %s, data: 'A', first: false})),
                    await settle(T.invoke('clip_run', {run: 'r', args: ['look', '--src', '/etc/passwd']})),
                    await settle(T.invoke('clip_reveal', {path: '/etc/passwd'})),
                    await settle(T.invoke('clip_stop', {}))];""" % (json.dumps(JOB), JOB, json.dumps(JOB)))
        self.assertEqual(answers, [
            {"error": "that clip is gone. Find the clips again"},
            {"error": "unknown job"},
            {"error": "bad data"},
            {"error": "that is not a clipping job"},
            {"error": "No such file or directory (os error 2)"},
            {"error": "invalid args `run` for command `clip_stop`: command clip_stop missing required key run"},
        ])
        # The upload is as it was.
        upload = os.path.join(self.launch.home, "Library", "Caches", "Talvenoro", "clipping", JOB, "upload.mp4")
        with open(upload, "rb") as f:
            self.assertEqual(f.read(), self.video)

    def test_4_reads_hold_while_a_link_or_fifo_is_swapped_in(self):
        job = os.path.join(self.launch.home, "Library", "Caches", "Talvenoro", "clipping", JOB)
        outside = os.path.join(self.launch.home, "outside.txt")
        with open(outside, "w") as f:
            f.write("not yours")
        kept = os.path.join(self.launch.root, "kept-fifo")
        os.mkfifo(kept)
        plants = {"link": lambda at: os.symlink(outside, at), "fifo": lambda at: os.link(kept, at)}
        for what, plant in plants.items():
            with self.subTest(what):
                stop = threading.Event()

                def swap():
                    # Each name change is one rename: "swap" is always the file or the plant.
                    while not stop.is_set():
                        plant(os.path.join(job, ".planted"))
                        os.replace(os.path.join(job, ".planted"), os.path.join(job, "swap"))
                        with open(os.path.join(job, ".plain"), "w") as f:
                            f.write("inside")
                        os.replace(os.path.join(job, ".plain"), os.path.join(job, "swap"))

                swapper = threading.Thread(target=swap)
                swapper.start()
                try:
                    result = self.run_js("""
                        var out = {inside: 0, gone: 0, other: []};
                        for (var b = 0; b < 150; b++) {
                          var batch = [];
                          for (var i = 0; i < 16; i++)
                            batch.push(settle(T.invoke('clip_read', {job: %s, file: 'swap', offset: 0})));
                          (await Promise.all(batch)).forEach(function (a) {
                            if (a.error === 'that clip is gone. Find the clips again') out.gone++;
                            else if (a.ok !== undefined && atob(a.ok) === 'inside') out.inside++;
                            else out.other.push(a.ok !== undefined ? atob(a.ok) : a.error);
                          });
                        }
                        out.after = await T.invoke('clip_read', {job: %s, file: 'upload.mp4', offset: 0});
                        return out;""" % (json.dumps(JOB), json.dumps(JOB)))
                finally:
                    stop.set()
                    swapper.join()
                self.assertEqual(result["other"], [])
                self.assertEqual(result["inside"] + result["gone"], 150 * 16)
                self.assertEqual(base64.b64decode(result["after"]), self.video)


if __name__ == "__main__":
    h.run_suite(h.suite_args()[1])
