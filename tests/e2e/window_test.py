#!/usr/bin/python3
"""End-to-end runs of the real Talvenoro window under its own Xvfb, on the harness's site and
launch: the bridge's calls and keys, the access rules, the menu's keys, drag regions, the
browser stand-in, downloads, the save panel, the placeholder and the ways a run ends."""
import json
import os
import subprocess
import tempfile
import time
import unittest

import harness
from harness import (BACKGROUND, REPORT_BYTES, ROUND_TRIP, ROUND_TRIP_ANSWERS, STUCK, Launch, read_ppm, run_suite,
                     suite_args)

WORKER_HOOKS = 300
USER_AGENT = ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/18.0 Safari/605.1.15 TalvenoroDesktop/0.7")

# A call made by hand, the way the page script makes it; "no answer" when the load fails.
RAW_CALL = r"""
var rawIds = rawIds || Math.floor(Math.random() * 1e9);
async function raw(command, key) {
  try {
    var resp = await fetch('ipc://localhost/' + encodeURIComponent(command), {method: 'POST', body: '{}',
      headers: {'Content-Type': 'application/json', 'Talvenoro-Invoke-Key': key,
                'Talvenoro-Callback': String(++rawIds), 'Talvenoro-Error': String(Date.now())}});
    return {status: resp.headers.get('Talvenoro-Invoke-Status'), body: await resp.text()};
  } catch (e) { return 'no answer'; }
}
"""

class WindowTest(harness.LaunchedTest):
    """One launch serves the checks that need no launch of their own, in the order below."""

    launch_env = {"TALVENORO_E2E_WORKER_HOOKS": str(WORKER_HOOKS), "TALVENORO_E2E_PANEL": "@HOME@/Documents/notes.txt"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The worker's pushes begin at the first load; collect them before any test navigates.
        cls.clips = cls.site.run(cls.page, """
            while (e2e.clips.length < %d) await new Promise(function (r) { setTimeout(r, 20); });
            return e2e.clips;""" % WORKER_HOOKS)

    def home(self):
        current = self.site.loads()[-1]
        if current["value"] != self.main or current["page"] != self.page:
            self.go(self.main)

    def test_01_worker_pushes_arrive_in_order(self):
        self.assertEqual([c["line"] for c in self.clips], [str(i) for i in range(1, WORKER_HOOKS + 1)])
        self.assertTrue(all(c["run"] == "worker" for c in self.clips))

    def test_01b_the_window_and_its_page(self):
        self.home()
        self.assertEqual(self.site.run(self.page, "return [innerWidth, innerHeight, navigator.userAgent];"),
                         [1440, 900, USER_AGENT])
        self.assertEqual(len(USER_AGENT), 138)
        self.assertEqual(self.site.user_agents, {USER_AGENT})
        self.assertEqual(self.launch.x("getwindowname", self.launch.window_id()), "Talvenoro")

    def test_02_calls_answered_over_the_post_route(self):
        self.home()
        self.assertEqual(self.site.run(self.page, ROUND_TRIP), ROUND_TRIP_ANSWERS)
        self.assertEqual(self.site.run(self.page, "return Object.keys(window.__TALVENORO__).sort();"),
                         ["invoke", "key"])

    def test_03_calls_answered_over_messages_once_the_scheme_is_closed(self):
        page = self.go("http://127.0.0.1:%d/csp?route=messages" % harness.ARGS.port)
        self.assertEqual(self.site.run(page, RAW_CALL + "return await raw('tool_do', window.__TALVENORO__.key);"),
                         "no answer", "the page's policy should close the private scheme to fetch")
        self.assertEqual(self.site.run(page, ROUND_TRIP), ROUND_TRIP_ANSWERS)
        self.home()

    def test_04_a_wrong_key_is_dropped_unanswered(self):
        self.home()
        answers = self.site.run(self.page, RAW_CALL + """
            var key = window.__TALVENORO__.key;
            var wrong = (key[0] === 'x' ? 'y' : 'x') + key.slice(1);
            return [await raw('tool_do', key), await raw('tool_do', wrong), await raw('tool_do', ''),
                    await raw('plugin:window|toggle_maximize', wrong)];""")
        self.assertEqual(answers, [{"status": "error", "body": '"invalid args `op` for command `tool_do`: '
                                                               'command tool_do missing required key op"'},
                                   "no answer", "no answer", "no answer"])

    def test_05_other_origins_in_the_window_are_refused(self):
        self.home()
        key = self.site.run(self.page, "return window.__TALVENORO__.key;")
        page = self.go(self.site.foreign)
        # No entry at all; a call made by hand, even with the key, is refused.
        self.assertEqual(self.site.run(page, RAW_CALL + "return [typeof window.__TALVENORO__, typeof window.webkit, "
                                       "await raw('tool_do', %s)];" % json.dumps(key)),
                         ["undefined", "undefined", {"status": "error", "body": '"Command tool_do not allowed by ACL"'}])
        # The maker's origin is admitted as a top page.
        page = self.go("http://localhost:%d/" % harness.ARGS.port)
        self.assertEqual(self.site.run(page, ROUND_TRIP), ROUND_TRIP_ANSWERS)
        self.home()

    def test_06_a_cross_origin_frame_is_refused_even_with_the_key(self):
        self.home()
        frame = self.site.run(self.page, """
            var got = new Promise(function (r) {
              window.addEventListener('message', function (e) { if (e.data && e.data.frame) r(e.data); });
            });
            var f = document.createElement('iframe');
            var loaded = new Promise(function (r) { f.onload = r; });
            f.src = 'http://localhost:%d/frame';
            document.body.appendChild(f);
            await loaded;
            f.contentWindow.postMessage({key: window.__TALVENORO__.key}, '*');
            var answer = await got;
            f.remove();
            return answer;""" % harness.ARGS.port)
        self.assertEqual(frame, {"frame": True, "bridge": "undefined",
                                 "answer": {"status": "error", "body": '"Command tool_do not allowed by ACL"'}})

    def test_07_menu_shortcuts_reach_the_page_and_ctrl_r_reloads(self):
        self.home()
        self.launch.keys("ctrl+comma")
        self.site.wait_hook("menu", "settings")
        self.launch.keys("ctrl+shift+n")
        self.site.wait_hook("menu", "board")
        before = len(self.site.loads())
        self.launch.keys("ctrl+r")
        reloaded = self.site.wait_load(before, self.main)
        self.assertNotEqual(reloaded["page"], self.page)
        WindowTest.page = reloaded["page"]
        self.assertFalse([e for e in self.site.events if e["hook"] == "menu" and e["value"] == "reload"])

    def client_origin(self):
        """Where the page's (0, 0) lies on the screen, found by one click at the screen's centre."""
        self.site.run(self.page, """
            window.calibrated = new Promise(function (r) {
              document.addEventListener('mousedown', function (e) { r([e.clientX, e.clientY]); }, {once: true});
            });""")
        self.launch.x("mousemove", "960", "540")
        self.launch.x("click", "1")
        cx, cy = self.site.run(self.page, "return await window.calibrated;")
        return 960 - cx, 540 - cy

    def test_07b_editing_keys_stay_with_the_page(self):
        self.home()
        self.site.run(self.page, """
            window.keys = [];
            var t = document.createElement('textarea');
            t.id = 'ed';
            t.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh';
            document.body.appendChild(t);
            t.addEventListener('keydown', function (e) { if (e.ctrlKey && e.key !== 'Control') keys.push(e.key); });
            t.focus();""")
        self.launch.keys("h", "e", "l", "l", "o", "ctrl+a", "ctrl+x")
        self.assertEqual(self.site.run(self.page, "return ed.value;"), "")
        self.launch.keys("ctrl+v", "ctrl+v", "ctrl+z", "ctrl+c")
        value, keys = self.site.run(self.page, "var v = ed.value; ed.remove(); return [v, keys];")
        self.assertIn(value, ("hello", "hellohello"))
        self.assertEqual(keys, ["a", "x", "v", "v", "z", "c"])

    def drag(self, at, by=(60, 40), double=False):
        """Presses at a page point, moves by `by` and releases; gives how far the window went."""
        before = self.launch.geometry()
        ox, oy = self.origin
        sx, sy = ox + before[0] - self.origin_window[0] + at[0], oy + before[1] - self.origin_window[1] + at[1]
        self.launch.x("mousemove", str(sx), str(sy))
        if double:
            self.launch.x("click", "--repeat", "2", "--delay", "80", "1")
        self.launch.x("mousedown", "1")
        # Calls are served in the order they reach the main thread: two more round trips
        # mean the press's own call has been handled.
        self.site.run(self.page, """
            await window.__TALVENORO__.invoke('tool_do', {}).catch(function () {});
            await window.__TALVENORO__.invoke('tool_do', {}).catch(function () {});""")
        for _ in range(4):
            self.launch.x("mousemove_relative", "--", str(by[0] // 4), str(by[1] // 4))
        self.launch.x("mouseup", "1")
        self.site.run(self.page, "await window.__TALVENORO__.invoke('tool_do', {}).catch(function () {});")
        after = self.launch.geometry()
        return (after[0] - before[0], after[1] - before[1]), after[2:] == before[2:]

    def test_07c_drag_regions_move_the_window(self):
        self.home()
        self.origin = self.client_origin()
        self.origin_window = self.launch.geometry()
        self.site.run(self.page, """
            document.body.insertAdjacentHTML('beforeend',
              '<div id=drag style="position:fixed;left:0;top:0;width:100vw;height:100vh">' +
              '<div data-talvenoro-drag-region style="position:absolute;left:0;top:0;width:200px;height:200px">' +
              '<span style="position:absolute;left:150px;top:150px;width:40px;height:40px"></span></div>' +
              '<div data-talvenoro-drag-region="deep" style="position:absolute;left:300px;top:0;width:400px;height:200px">' +
              '<span style="position:absolute;left:10px;top:10px;width:40px;height:40px"></span>' +
              '<button style="position:absolute;left:100px;top:10px;width:40px;height:40px"></button>' +
              '<button data-talvenoro-drag-region style="position:absolute;left:200px;top:10px;width:40px;height:40px"></button>' +
              '<div data-talvenoro-drag-region="false" style="position:absolute;left:300px;top:10px;width:80px;height:80px">' +
              '<span style="position:absolute;left:10px;top:10px;width:40px;height:40px"></span></div>' +
              '</div></div>');""")
        cases = [
            ("the bare region itself", (20, 20), True),
            ("a child of a bare region", (170, 170), False),
            ("a child of a deep region", (320, 20), True),
            ("a button in a deep region", (420, 20), False),
            ("a button that carries the attribute", (520, 20), True),
            ("inside a region marked false", (620, 30), False),
            ("the page outside every region", (900, 500), False),
        ]
        start = self.launch.geometry()
        for what, at, moves in cases:
            moved, same_size = self.drag(at)
            self.assertEqual(moved, (60, 40) if moves else (0, 0), what)
            self.assertTrue(same_size, what)
        # And back to where it was, for the checks that follow.
        gone = [a - b for a, b in zip(self.launch.geometry(), start)]
        self.assertEqual(self.drag((20, 20), by=(-gone[0], -gone[1]))[0], (-gone[0], -gone[1]))
        self.assertEqual(self.launch.geometry(), start)
        # A double click on a region neither maximises the window nor leaves it stuck to the pointer.
        self.launch.x("mousemove", "1", "1")
        size = self.launch.geometry()[2:]
        self.drag((20, 20), by=(0, 0), double=True)
        self.assertEqual(self.launch.geometry()[2:], size)
        self.site.run(self.page, "drag.remove();")

    def test_08_the_design_sign_in_page_goes_to_the_browser(self):
        self.home()
        target = "https://www.figma.com/oauth?client=talvenoro&next=%2Fdesign#step"
        loads = len(self.site.loads())
        self.site.run(self.page, "", navigate=target)
        self.assertEqual(self.site.wait("the browser stand-in", self.launch.opened_urls), [target])
        # The same page still answers, at the same address, and nothing else loaded.
        self.assertEqual(self.site.run(self.page, "return location.href;"), self.main)
        self.assertEqual(len(self.site.loads()), loads)
        # Also from window.open after a real click; any other popup opens nothing.
        popup = "https://www.figma.com/oauth?via=popup"
        for href in (popup, "http://127.0.0.1:%d/popup" % harness.ARGS.port):
            self.site.run(self.page, """
                var b = document.createElement('button');
                b.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh';
                b.onclick = function () { window.popup = window.open(%s); b.remove(); };
                document.body.appendChild(b);""" % json.dumps(href))
            self.launch.x("mousemove", "960", "540")
            self.launch.x("click", "1")
            self.assertIs(self.site.run(self.page, "return window.popup;"), None)
        self.assertEqual(self.site.wait("the popup in the browser", lambda: self.launch.opened_urls()[1:]), [popup])
        self.assertEqual(len(self.launch.x("search", "--onlyvisible", "--name", "^Talvenoro$").split()), 1)
        self.assertEqual(len(self.site.loads()), loads)

    def download(self, href, name=None):
        if name is None:
            # An attachment: the response decision turns the frame's load into a download.
            code = "var f = document.createElement('iframe'); f.src = %s; document.body.appendChild(f);"
        else:
            code = ("var a = document.createElement('a'); a.href = %s; a.download = " + json.dumps(name) +
                    "; document.body.appendChild(a); a.click(); a.remove();")
        self.site.run(self.page, code % json.dumps(href))

    def test_09_downloads_land_in_downloads_with_a_notice(self):
        self.home()
        downloads = os.path.join(self.launch.home, "Downloads")
        self.download("/file/report.pdf")
        self.site.wait_hook("toast", "Saved to Downloads: report.pdf")
        with open(os.path.join(downloads, "report.pdf"), "rb") as f:
            self.assertEqual(f.read(), REPORT_BYTES)
        # A second file of the same name keeps the first.
        self.download("/file/report.pdf")
        self.site.wait_hook("toast", "Saved to Downloads: report (1).pdf")
        for name in ("report.pdf", "report (1).pdf"):
            with open(os.path.join(downloads, name), "rb") as f:
                self.assertEqual(f.read(), REPORT_BYTES)
        self.assertFalse(os.path.exists(os.path.join(self.launch.home, "Elsewhere", "report.pdf")))
        # Nameless blob and data addresses get the program's default name.
        self.site.run(self.page, "window.blobUrl = URL.createObjectURL(new Blob(['made in the page']));")
        self.download(self.site.run(self.page, "return window.blobUrl;"), "")
        self.site.wait_hook("toast", "Saved to Downloads: Talvenoro export")
        with open(os.path.join(downloads, "Talvenoro export"), "rb") as f:
            self.assertEqual(f.read(), b"made in the page")
        self.download("data:text/plain,from%20a%20data%20address", "")
        self.site.wait_hook("toast", "Saved to Downloads: Talvenoro export (1)")
        with open(os.path.join(downloads, "Talvenoro export (1)"), "rb") as f:
            self.assertEqual(f.read(), b"from a data address")
        # A name the page gives is kept.
        self.download("data:text/plain,named%20by%20the%20page", "given.txt")
        self.site.wait_hook("toast", "Saved to Downloads: given.txt")
        with open(os.path.join(downloads, "given.txt"), "rb") as f:
            self.assertEqual(f.read(), b"named by the page")

    def test_10_save_panel_answers_and_the_file_is_written(self):
        self.home()
        picked = self.site.run(self.page, """
            var T = window.__TALVENORO__;
            var place = await T.invoke('save_pick', {name: 'notes.txt'});
            await T.invoke('save_write', {id: place.id, data: btoa('written through the window'),
                                          first: true, last: true, auto: false});
            return place;""")
        self.assertEqual(picked["name"], "notes.txt")
        with open(os.path.join(self.launch.home, "Documents", "notes.txt")) as f:
            self.assertEqual(f.read(), "written through the window")

    def test_10b_a_fifo_at_the_places_files_temporary_name_holds_no_save(self):
        self.home()
        places = os.path.join(self.launch.home, "Library", "Application Support", "app.talvenoro.desktop",
                              "save-places.json")
        self.assertTrue(os.path.exists(places))
        os.mkfifo(places + ".new")
        answers = self.site.run(self.page, """
            var T = window.__TALVENORO__;
            var place = await T.invoke('save_pick', {name: 'notes.txt'});
            var wrote = [];
            for (var i = 0; i < 3; i++)
              wrote.push(await T.invoke('save_write', {id: place.id, data: btoa('save ' + i),
                                                      first: true, last: true, auto: i > 0}));
            return wrote;""")
        self.assertEqual(answers, [None, None, None])
        with open(os.path.join(self.launch.home, "Documents", "notes.txt")) as f:
            self.assertEqual(f.read(), "save 2")
        self.assertFalse(os.path.exists(places + ".new"))
        with open(places) as f:
            self.assertEqual(len(json.load(f)), 2)

    def test_11_the_local_origin_shows_the_placeholder(self):
        self.home()
        self.site.run(self.page, "", navigate="talvenoro://localhost/")
        shot = os.path.join(harness.ARGS.out, "placeholder.png")
        ppm = os.path.join(self.launch.root, "shot.ppm")

        def text_shown():
            self.launch.screenshot(shot)
            subprocess.run(["convert", shot, ppm], check=True, timeout=STUCK)
            width, height, rgb = read_ppm(ppm)
            px = lambda x, y: tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3])
            # The window is centred on the screen; so is the text in the page.
            cx, cy = width // 2, height // 2
            grey = [(x, y) for y in range(cy - 40, cy + 60) for x in range(cx - 120, cx + 120)
                    if px(x, y) != BACKGROUND and abs(px(x, y)[0] - px(x, y)[2]) < 30 and px(x, y)[0] > 40]
            dark = all(px(cx + dx, cy + dy) == BACKGROUND for dx, dy in ((-400, -250), (400, 250), (-400, 250), (0, 300)))
            return grey if grey and dark else None

        deadline = time.monotonic() + STUCK
        grey = None
        while grey is None and time.monotonic() < deadline:
            grey = text_shown()
        self.assertTrue(grey, "no grey text centred on the dark background; see " + shot)
        xs = [x for x, _ in grey]
        # The line of text is centred (within a few pixels, for the glyphs' own asymmetry).
        self.assertLess(abs((min(xs) + max(xs)) / 2 - 960), 12)

    def test_12_sigterm_ends_the_run(self):
        status = self.launch.end()
        self.assertEqual(status, 0, self.launch.program_log())
        # WebKit kept its storage in the program's own folders, none named after the executable.
        named = [d for d, dirs, files in os.walk(self.launch.root) for n in dirs + files if n.lower() == "talvenoro"]
        self.assertEqual(named, [])
        for kind in ("Application Support", "Caches"):
            self.assertTrue(os.path.isdir(os.path.join(self.launch.home, "Library", kind, "app.talvenoro.desktop", "webkit")))


class EndingTest(unittest.TestCase):
    """The other ways a run ends, each with a launch of its own."""

    @classmethod
    def setUpClass(cls):
        cls.site = harness.open_site()

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def run_until_keys_end_it(self, *keys):
        launch = Launch()
        try:
            self.site.wait_load(len(self.site.loads()))
            launch.keys(*keys)
            status = launch.program.wait(timeout=STUCK)
            self.assertEqual(status, 0, launch.program_log())
        finally:
            launch.close()

    def test_closing_the_window_from_the_file_menu_ends_the_run(self):
        # F10 opens the first menu; File is the next, Close Window its last item.
        self.run_until_keys_end_it("F10", "Right", "Up", "Return")

    def test_quit_from_the_application_menu_ends_the_run(self):
        self.run_until_keys_end_it("F10", "Up", "Return")

    def test_closing_the_window_while_large_calls_cross_ends_the_run(self):
        launch = Launch()
        try:
            page = self.site.wait_load(len(self.site.loads()))["page"]
            # Four calls of 16 MiB bodies in flight at a time, without end; the page says so
            # once the first has been answered, and the window is closed with more on their way.
            with self.site.changed:
                self.site.next_id += 1
                self.site.snippets.setdefault(page, []).append({"id": self.site.next_id, "navigate": None, "code": """
                    var T = window.__TALVENORO__, data = 'A'.repeat(16 << 20), told = false;
                    async function flood(n) {
                      for (;;) {
                        await T.invoke('clip_put', {job: 'flood' + n, data: data, first: true});
                        if (!told) { told = true; e2e.send('/event', {page: e2e.page, hook: 'flooding', value: n}); }
                      }
                    }
                    for (var n = 0; n < 4; n++) flood(n);
                    await new Promise(function () {});"""})
                self.site.changed.notify_all()
            self.site.wait("the page's large calls", lambda: any(e["hook"] == "flooding" and e["page"] == page
                                                                 for e in self.site.events))
            launch.keys("F10", "Right", "Up", "Return")
            status = launch.program.wait(timeout=STUCK)
            self.assertEqual(status, 0, launch.program_log())
        finally:
            launch.close()

    def test_without_a_display_the_program_says_so(self):
        # A home of its own: the run claims its one-instance lock there before it looks for a display.
        with tempfile.TemporaryDirectory() as home:
            env = {"HOME": home, "PATH": "/usr/bin:/bin"}
            done = subprocess.run([harness.ARGS.program], env=env, capture_output=True, text=True, timeout=STUCK)
        self.assertEqual(done.returncode, 101)
        self.assertIn("error while running Talvenoro: cannot open the display", done.stderr)


if __name__ == "__main__":
    run_suite(suite_args()[1])
