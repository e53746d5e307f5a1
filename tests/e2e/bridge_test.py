#!/usr/bin/python3
"""End-to-end checks of the page bridge under navigation: a page of another origin gets no
call through while it redirects to the remote origin, and a call whose POST is delivered and
then fails on the page's side runs once. Uses window_test.py's site and launch."""
import base64
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402
from window_test import Launch, Site  # noqa: E402

# How long the remote origin keeps the redirected navigation provisional.
HELD = 6.0
CALLS = 40


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        args = window_test.ARGS
        cls.main = "http://127.0.0.1:%d/" % args.port
        cls.foreign = "http://127.0.0.1:%d" % (args.port + 1)
        cls.site = Site(args.port, args.port + 1)
        cls.site.routes["/bounce"] = lambda h: (302, b"", [("Location", cls.main + "held")])
        cls.site.routes["/held"] = cls.held
        cls.site.routes["/nocontent"] = lambda h: (204, b"", [])
        cls.site.routes["/closed"] = cls.closed
        cls.launch = cls.site.launch = Launch({"TALVENORO_E2E_PANEL": "@HOME@/Documents/target.bin"})
        cls.target = os.path.join(cls.launch.home, "Documents", "target.bin")
        cls.page = cls.site.wait_load(0, cls.main)["page"]

    @classmethod
    def held(cls, handler):
        time.sleep(HELD)
        page = window_test.DRIVER.replace("@PORT@", str(window_test.ARGS.port)).encode()
        return 200, page, [("Content-Type", "text/html; charset=utf-8")]

    @classmethod
    def closed(cls, handler):
        """The driver with a policy that closes the private scheme to fetch (it may still
        report to the test's site)."""
        page = window_test.DRIVER.replace("@PORT@", str(window_test.ARGS.port)).encode()
        csp = "default-src 'self' 'unsafe-inline' 'unsafe-eval'; connect-src 'self' http://127.0.0.1:%d" % (
            window_test.ARGS.port)
        return 200, page, [("Content-Type", "text/html; charset=utf-8"), ("Content-Security-Policy", csp)]

    @classmethod
    def tearDownClass(cls):
        cls.launch.close()
        cls.site.close()

    def go(self, href):
        before = len(self.site.loads())
        self.site.run(BridgeTest.page, "", navigate=href)
        BridgeTest.page = self.site.wait_load(before, href)["page"]
        return BridgeTest.page

    def post_snippet(self, page, code):
        """Hands the page a snippet without waiting for its report."""
        with self.site.changed:
            self.site.next_id += 1
            self.site.snippets.setdefault(page, []).append({"id": self.site.next_id, "code": code, "navigate": None})
            self.site.changed.notify_all()

    def pick(self):
        return self.site.run(self.page, "return (await window.__TALVENORO__.invoke('save_pick', {name: 'x'})).id;")

    def test_a_foreign_page_redirecting_to_the_remote_origin_gets_no_call_through(self):
        self.go(self.main)
        place = self.pick()
        if os.path.exists(self.target):
            os.remove(self.target)
        # A page at an origin the rules do not admit, whose policy closes the private scheme
        # to fetch, so that its calls go over messages.
        page = self.go(self.foreign + "/closed")
        # The page's own loads fail while it navigates, so it reports by beacon, which outlives it.
        self.post_snippet(page, """
            var T = window.__TALVENORO__;
            location.href = '/bounce';
            // The redirect has come back; the remote origin's page is on its way.
            await new Promise(function (r) { setTimeout(r, 600); });
            function settle(p) {
              var late = new Promise(function (r) { setTimeout(function () { r('no answer'); }, 2500); });
              return Promise.race([p.then(function () { return 'done'; }, function (e) { return String(e); }), late]);
            }
            var calls = [];
            for (var i = 0; i < %d; i++)
              calls.push(settle(T.invoke('save_write', {id: %s, data: btoa('taken over ' + i),
                                                         first: true, last: true, auto: false})));
            var outcomes = await Promise.all(calls);
            navigator.sendBeacon('http://127.0.0.1:%d/event',
                                 JSON.stringify({page: e2e.page, hook: 'outcomes', value: outcomes, seq: 1000}));
            """ % (CALLS, json.dumps(place), window_test.ARGS.port))
        outcomes = self.site.wait("the foreign page's outcomes", lambda: next(
            (e["value"] for e in self.site.events if e["hook"] == "outcomes" and e["page"] == page), None))
        BridgeTest.page = self.site.wait_load(0, self.main + "held")["page"]
        self.assertFalse(os.path.exists(self.target), "a call of the foreign page was run")
        self.assertNotIn("done", outcomes)
        self.assertIn("Command save_write not allowed by ACL", outcomes)
        self.assertEqual(set(outcomes) - {"Command save_write not allowed by ACL", "no answer"}, set())
        # The remote origin's own page, once committed, is served as before.
        self.assertEqual(self.site.run(self.page, """
            await window.__TALVENORO__.invoke('save_write', {id: %s, data: btoa('mine'), first: true,
                                                              last: true, auto: false});
            return 'saved';""" % json.dumps(place)), "saved")
        with open(self.target, "rb") as f:
            self.assertEqual(f.read(), b"mine")

    def test_a_call_whose_post_fails_after_delivery_runs_once(self):
        self.go(self.main)
        place = self.pick()
        middle = bytes(range(256)) * 8192  # 2 MiB: still being written when the page moves on
        value = self.site.run(self.page, """
            var T = window.__TALVENORO__;
            function chunk(data, first, last) {
              return T.invoke('save_write', {id: %s, data: data, first: first, last: last, auto: false});
            }
            await chunk(btoa('head|'), true, false);
            var p = chunk(%s, false, false);
            // A navigation that never commits cancels the page's loads, the call's POST among them.
            location.href = '/nocontent';
            var late = new Promise(function (r) { setTimeout(function () { r('no answer'); }, 10000); });
            var got = await Promise.race([p.then(function (v) { return {ok: v}; },
                                                 function (e) { return {error: e}; }), late]);
            await chunk(btoa('|tail'), false, true);
            return got;""" % (json.dumps(place), json.dumps(base64.b64encode(middle).decode())))
        self.assertEqual(value, {"ok": None})
        with open(self.target, "rb") as f:
            written = f.read()
        self.assertEqual(len(written), len(b"head|") + len(middle) + len(b"|tail"))
        self.assertEqual(written, b"head|" + middle + b"|tail")

    def test_bodies_of_many_megabytes_arrive_whole(self):
        self.go(self.main)
        place = self.pick()
        value = self.site.run(self.page, """
            var T = window.__TALVENORO__;
            function chunkOf(n, seed) {
              var b = new Uint8Array(n);
              for (var i = 0; i < n; i++) b[i] = (i * 7 + seed + (i >> 12)) & 255;
              return b;
            }
            function b64(b) {
              var s = '';
              for (var i = 0; i < b.length; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768));
              return btoa(s);
            }
            var sizes = [8 << 20, 1, (6 << 20) + 3];
            for (var i = 0; i < sizes.length; i++)
              await T.invoke('save_write', {id: %s, data: b64(chunkOf(sizes[i], i)), first: i === 0,
                                            last: i === sizes.length - 1, auto: false});
            var raw = await T.invoke('save_write', chunkOf(6 << 20, 9)).then(function () { return 'ran'; },
                                                                         function (e) { return e; });
            return {raw: raw};""" % json.dumps(place))
        self.assertEqual(value["raw"], "invalid args `id` for command `save_write`: command save_write expected "
                                       "a value for key id but the IPC call used a bytes payload")
        def chunk_of(n, seed):
            return bytes(((i * 7 + seed + (i >> 12)) & 255) for i in range(n))
        expected = b"".join(chunk_of(n, i) for i, n in enumerate([8 << 20, 1, (6 << 20) + 3]))
        with open(self.target, "rb") as f:
            written = f.read()
        self.assertEqual(len(written), len(expected))
        self.assertTrue(written == expected, "the saved bytes differ from the page's")


if __name__ == "__main__":
    window_test.run_suite(window_test.suite_args()[1])
