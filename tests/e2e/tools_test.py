#!/usr/bin/python3
"""End-to-end run of the tool pack through the real window: the page asks for the pack,
the program fetches it with the system's curl from this test's loopback site in twelve
pieces, unpacks it with the system's tar, and the page hears of it through
window.talvenoroTool.

The program under test is built with this site as its pack address and with the size and
digest of the pack given on the command line (tests/e2e/CMakeLists.txt makes both).
"""
import os
import threading

import harness as h

PIECES = 12

# Collects the hook's notices and runs one operation; waits for the final notice when asked.
TOOL = r"""
window.toolNotices = window.toolNotices || [];
window.talvenoroTool = function (v) { toolNotices.push(v); };
var T = window.__TALVENORO__;
function settle(p) { return p.then(function (v) { return {ok: v}; }, function (e) { return {error: e}; }); }
"""

WAIT_FINAL = r"""
while (!toolNotices.some(function (n) { return 'error' in n; }))
  await new Promise(function (r) { setTimeout(r, 20); });
"""


def status(busy, have, size):
    return {"busy": busy, "have": have, "id": "clip", "room": 432138817, "size": size}


class ToolsTest(h.LaunchedTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(h.ARGS.pack, "rb") as f:
            cls.archive = f.read()
        step = -(-len(cls.archive) // PIECES)
        cls.paths = ["/download/tools/clipping-2-%02d" % n for n in range(PIECES)]
        for n, path in enumerate(cls.paths):
            cls.site.files[path] = cls.archive[n * step:(n + 1) * step]
        cls.tools = os.path.join(cls.launch.home, "Library", "Application Support", "app.talvenoro.desktop", "tools")

    def test_1_the_page_gets_the_pack_and_hears_how_far_it_got(self):
        size = len(self.archive)
        result = self.site.run(self.page, TOOL + """
            var before = await T.invoke('tool_do', {op: 'state'});
            var started = await T.invoke('tool_do', {op: 'get'});
            """ + WAIT_FINAL + """
            var after = await T.invoke('tool_do', {op: 'state'});
            return {before: before, started: started, notices: toolNotices, after: after};""")
        self.assertEqual(result["before"], status(False, False, size))
        self.assertEqual(result["started"], status(True, False, size))
        self.assertEqual(result["after"], status(False, True, size))
        notices = result["notices"]
        self.assertEqual(notices[-1], {"error": None, "have": True, "id": "clip"})
        progress = notices[:-1]
        self.assertGreaterEqual(len(progress), PIECES)
        self.assertTrue(all(set(n) == {"got", "id", "size"} and n["size"] == size for n in progress), progress)
        self.assertEqual([n["got"] for n in progress], sorted(n["got"] for n in progress))
        self.assertEqual(progress[-1]["got"], size)
        self.assertEqual(self.site.fetched, self.paths)
        pack = os.path.join(self.tools, "clipping-2")
        for program in ("speech/whisper-cli", "bin/ffmpeg", "python/bin/python3"):
            self.assertTrue(os.path.isfile(os.path.join(pack, program)), program)
        with open(os.path.join(pack, "bin", "ffmpeg")) as f:
            self.assertEqual(f.read(), "#!/bin/sh\necho ffmpeg from the test pack\n")
        self.assertFalse(os.path.exists(os.path.join(self.tools, "downloading")))

    def test_2_remove_and_unknown_operations(self):
        size = len(self.archive)
        answers = self.site.run(self.page, TOOL + """
            return [await settle(T.invoke('tool_do', {op: 'Get'})), await settle(T.invoke('tool_do', {op: 'remove'})),
                    await settle(T.invoke('tool_do', {op: 'state'}))];""")
        self.assertEqual(answers, [{"error": "unknown"}, {"ok": status(False, False, size)},
                                   {"ok": status(False, False, size)}])
        self.assertFalse(os.path.exists(os.path.join(self.tools, "clipping-2")))

    def test_3_a_damaged_piece_is_reported_and_nothing_installed(self):
        self.site.files[self.paths[4]] = self.site.files[self.paths[4]] + b"!"
        result = self.site.run(self.page, TOOL + """
            toolNotices.length = 0;
            await T.invoke('tool_do', {op: 'get'});
            """ + WAIT_FINAL + """
            return toolNotices[toolNotices.length - 1];""")
        self.assertEqual(result, {"error": "the download was damaged. Try again", "have": False, "id": "clip"})
        self.assertEqual(os.listdir(self.tools), [])

    def test_4_a_killed_program_leaves_no_download_running(self):
        # Piece 2 stalls after its first bytes: curl waits on it when the program is killed.
        stalled, reached, gone = self.paths[2], threading.Event(), threading.Event()
        del self.site.files[stalled]

        def stall(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", str(10 ** 7))
            handler.end_headers()
            handler.wfile.write(b"x" * 4096)
            handler.wfile.flush()
            reached.set()
            handler.rfile.read(1)  # returns once curl has closed the connection
            gone.set()
            return None
        self.site.routes[stalled] = stall
        self.site.run(self.page, TOOL + "await T.invoke('tool_do', {op: 'get'}); return null;")
        self.site.wait("the stalled piece to be asked for", reached.is_set)
        program = self.launch.program.pid
        curl = self.site.wait("curl under the program", lambda: [p for p in processes() if p[1] == program and p[2] == "curl"])
        self.launch.program.kill()
        self.launch.program.wait()

        # Nothing started by the program runs on: no process names its tools folder.
        def left():
            return [p for p in processes() if self.launch.root in p[3]]
        self.site.wait("every child of the killed program to end", lambda: not left() or None)
        self.assertFalse(any(p[0] == curl[0][0] for p in processes()), curl)
        self.site.wait("the stalled connection to close", gone.is_set)


def processes():
    """(pid, parent pid, name, command line) of every live process; zombies count as gone."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if state != "Z":
            found.append((int(entry), int(ppid), name, cmdline))
    return found


if __name__ == "__main__":
    h.run_suite(h.suite_args("--pack")[1])
