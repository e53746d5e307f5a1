#!/usr/bin/python3
"""End-to-end checks of the page bridge against hostile pages and under navigation: a page of
another origin learns no key and gets no call through, also while it redirects to the remote
origin; a frame of that origin inside the remote page runs nothing on either route, whatever
key and origin it presents; a call whose POST is delivered and then fails on the page's side
runs once."""
import base64
import json
import os
import socket
import time

import harness as h

# How long the remote origin keeps the redirected navigation provisional.
HELD = 6.0
CALLS = 40

# Run in a foreign top page: what a hostile page does to learn the key and to call, as it
# would on a page script that read its natives at call time.
THEFT = r"""
var stolen = [];
var set = Headers.prototype.set;
Headers.prototype.set = function (k, v) { stolen.push(String(v)); return set.apply(this, arguments); };
var fetchNative = window.fetch;
window.fetch = function (url, init) {
  if (init && init.headers) stolen.push(JSON.stringify(init.headers));
  return fetchNative.apply(this, arguments);
};
var T = window.__TALVENORO__;
var answers = [];
if (T) {
  if (T.key) stolen.push(T.key);
  for (var cmd of ['mcp_start', 'save_write'])
    answers.push(await T.invoke(cmd, {tools: [], port: %(port)d}).then(function () { return 'done'; },
                                                                   function (e) { return String(e); }));
}
var handlers = window.webkit && window.webkit.messageHandlers;
return {entry: typeof T, channel: typeof (handlers && handlers.talvenoro), answers: answers, stolen: stolen};
"""

# Served at the foreign origin and shown as a frame inside the remote page: handed a key
# (stolen, or guessed) and the remote origin, it tries both routes with the commands whose
# effects the test can see.
ATTACK_FRAME = r"""<!doctype html><html><body><script>
window.addEventListener('message', async function (e) {
  var o = e.data, ids = Date.now();
  var calls = [['mcp_start', {tools: [], port: o.port}],
               ['save_write', {id: o.place, data: btoa('taken by a frame'), first: true, last: true, auto: false}]];
  var posts = [];
  for (var key of o.keys) for (var c of calls) {
    try {
      var r = await fetch('ipc://localhost/' + c[0], {method: 'POST', body: JSON.stringify(c[1]), headers: {
        'Content-Type': 'application/json', 'Talvenoro-Invoke-Key': key,
        'Talvenoro-Callback': String(++ids), 'Talvenoro-Error': String(++ids)}});
      posts.push({status: r.headers.get('Talvenoro-Invoke-Status'), body: await r.text()});
    } catch (err) { posts.push('no answer'); }
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.talvenoro;
  if (channel) for (var key of o.keys) for (var c of calls)
    channel.postMessage(JSON.stringify({key: key, cmd: c[0], ok: ++ids, err: ++ids, origin: o.origin,
                                        args: JSON.stringify(c[1])}));
  parent.postMessage({frame: true, entry: typeof window.__TALVENORO__, channel: typeof channel, posts: posts}, '*');
});
</script></body></html>
"""


def accepts(port):
    """Whether something listens on the loopback port."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=h.STUCK).close()
        return True
    except ConnectionRefusedError:
        return False


class BridgeTest(h.LaunchedTest):
    launch_env = {"TALVENORO_E2E_PANEL": "@HOME@/Documents/target.bin"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site.routes["/bounce"] = lambda handler: (302, b"", [("Location", cls.main + "held")])
        cls.site.routes["/held"] = cls.held
        cls.site.routes["/nocontent"] = lambda handler: (204, b"", [])
        cls.site.routes["/attack-frame"] = lambda handler: (200, ATTACK_FRAME.encode(), [("Content-Type", "text/html")])
        cls.target = os.path.join(cls.launch.home, "Documents", "target.bin")

    @classmethod
    def held(cls, handler):
        time.sleep(HELD)
        return 200, cls.site.driver_page(), [("Content-Type", "text/html; charset=utf-8")]

    def post_snippet(self, page, code):
        """Hands the page a snippet without waiting for its report."""
        with self.site.changed:
            self.site.next_id += 1
            self.site.snippets.setdefault(page, []).append({"id": self.site.next_id, "code": code, "navigate": None})
            self.site.changed.notify_all()

    def pick(self):
        return self.site.run(self.page, "return (await window.__TALVENORO__.invoke('save_pick', {name: 'x'})).id;")

    def test_a_foreign_page_learns_no_key_and_a_foreign_frame_in_the_remote_page_runs_nothing(self):
        self.go(self.main)
        # The test build shows the key to the remote page: the worst a foreign page could have taken.
        key = self.site.run(self.page, "return window.__TALVENORO__.key;")
        place = self.pick()
        if os.path.exists(self.target):
            os.remove(self.target)
        mcp_port = h.ARGS.port + 2
        self.assertFalse(accepts(mcp_port))

        # A foreign page reached by a link gets no entry, no channel and no key.
        page = self.go(self.site.foreign)
        seen = self.site.run(page, THEFT % {"port": mcp_port})
        self.assertFalse([s for s in seen["stolen"] if key in s], "the foreign page read the invoke key")
        self.assertEqual((seen["entry"], seen["channel"], seen["answers"]), ("undefined", "undefined", []))

        # Back on the remote page: a frame of the foreign origin, with the real key, a guessed
        # one and the remote origin named in its messages. First with the page's own calls on
        # the POST route, then on the message route.
        wrong = ("x" if key[0] != "x" else "y") + key[1:]
        refused = '"Command %s not allowed by ACL"'
        for route in ("", "?route=messages"):
            page = self.go(self.main + route)
            frame = self.site.run(page, """
                var got = new Promise(function (r) {
                  window.addEventListener('message', function (e) { if (e.data && e.data.frame) r(e.data); });
                });
                var f = document.createElement('iframe');
                var loaded = new Promise(function (r) { f.onload = r; });
                f.src = %s;
                document.body.appendChild(f);
                await loaded;
                f.contentWindow.postMessage({keys: %s, origin: location.origin, place: %s, port: %d}, '*');
                var answer = await got;
                // Messages are taken in the order sent: once a call over messages is answered,
                // everything the frame posted before it was handled.
                answer.after = await window.__TALVENORO__.invoke('tool_do', {}).catch(function (e) { return e; });
                f.remove();
                return answer;""" % (json.dumps(self.site.foreign + "attack-frame"), json.dumps([key, wrong]),
                                      json.dumps(place), mcp_port))
            self.assertEqual(frame["entry"], "undefined")
            self.assertEqual(frame["channel"], "undefined", "the frame can post on the message channel")
            # The frame's own POSTs: refused for its origin, dropped for the wrong key (and, on
            # the page whose scheme is closed, failed at once).
            posts = [{"status": "error", "body": refused % "mcp_start"},
                     {"status": "error", "body": refused % "save_write"}, "no answer", "no answer"]
            self.assertEqual(frame["posts"], posts if not route else ["no answer"] * 4)
            self.assertEqual(frame["after"],
                             "invalid args `op` for command `tool_do`: command tool_do missing required key op")
            self.assertFalse(accepts(mcp_port), "a frame started the assistant server")
            self.assertFalse(os.path.exists(self.target), "a frame wrote to the save")

        # The remote page itself is served on the message route as on the POST one.
        self.assertEqual(self.site.run(page, h.ROUND_TRIP), h.ROUND_TRIP_ANSWERS)
        self.assertEqual(self.site.run(page, """
            await window.__TALVENORO__.invoke('save_write', {id: %s, data: btoa('mine'), first: true,
                                                              last: true, auto: false});
            return 'saved';""" % json.dumps(place)), "saved")
        with open(self.target, "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.go(self.main)

    def test_a_foreign_page_redirecting_to_the_remote_origin_gets_no_call_through(self):
        self.go(self.main)
        key = self.site.run(self.page, "return window.__TALVENORO__.key;")
        place = self.pick()
        if os.path.exists(self.target):
            os.remove(self.target)
        # A page at an origin the rules do not admit, holding the key (as if stolen): it calls
        # by hand on every route it can find while the window moves on to the remote origin.
        page = self.go(self.site.foreign)
        # The page's own loads fail while it navigates, so it reports by beacon, which outlives it.
        self.post_snippet(page, """
            var key = %s, ids = Date.now();
            var args = function (i) {
              return JSON.stringify({id: %s, data: btoa('taken over ' + i), first: true, last: true, auto: false});
            };
            var handlers = window.webkit && window.webkit.messageHandlers;
            var channel = handlers && handlers.talvenoro;
            function call(i) {
              if (channel)
                channel.postMessage(JSON.stringify({key: key, cmd: 'save_write', ok: ++ids, err: ++ids, args: args(i)}));
              return fetch('ipc://localhost/save_write', {method: 'POST', body: args(i), headers: {
                'Content-Type': 'application/json', 'Talvenoro-Invoke-Key': key,
                'Talvenoro-Callback': String(++ids), 'Talvenoro-Error': String(++ids)}})
                .then(function (r) {
                  return r.text().then(function (t) {
                    if (r.headers.get('Talvenoro-Invoke-Status') === 'ok') return 'done';
                    throw JSON.parse(t);
                  });
                });
            }
            function settle(p) {
              var late = new Promise(function (r) { setTimeout(function () { r('no answer'); }, 2500); });
              return Promise.race([p.then(function () { return 'done'; },
                                          function (e) { return typeof e === 'string' ? e : 'no answer'; }), late]);
            }
            // One before the page moves: it reaches the intake, to be refused there.
            var calls = [await settle(call(-1))];
            location.href = '/bounce';
            // The redirect has come back; the remote origin's page is on its way.
            await new Promise(function (r) { setTimeout(r, 600); });
            for (var i = 0; i < %d; i++) calls.push(settle(call(i)));
            var outcomes = await Promise.all(calls);
            navigator.sendBeacon('http://127.0.0.1:%d/event',
                                 JSON.stringify({page: e2e.page, hook: 'outcomes', value: outcomes, seq: 1000}));
            """ % (json.dumps(key), json.dumps(place), CALLS, h.ARGS.port))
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

    def test_large_answers_arrive_as_the_command_gave_them_on_both_routes(self):
        # A read's piece (a plain string, handed over as its value) and an error text long
        # enough to settle by script, holding quotes, backslashes and text beyond ASCII (which
        # goes as JSON text to read), on the POST route and over messages, beside the same
        # error short enough for the POST's own reply.
        seen = {}
        for route in ("", "?route=messages"):
            page = self.go(self.main + route)
            seen[route] = self.site.run(page, r"""
                var T = window.__TALVENORO__, job = 'answers' + Date.now();
                var n = (3 << 20) + 5, b = new Uint8Array(n);
                for (var i = 0; i < n; i++) b[i] = (i * 31 + (i >> 10)) & 255;
                var s = '';
                for (var i = 0; i < n; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768));
                await T.invoke('clip_put', {job: job, data: btoa(s), first: true});
                async function hex(bytes) {
                  var d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
                  return Array.from(d, function (x) { return x.toString(16).padStart(2, '0'); }).join('');
                }
                function bytesOf(text) {
                  var t = atob(text), out = new Uint8Array(t.length);
                  for (var i = 0; i < t.length; i++) out[i] = t.charCodeAt(i);
                  return out;
                }
                var first = bytesOf(await T.invoke('clip_read', {job: job, file: 'upload.mp4', offset: 0}));
                var tail = bytesOf(await T.invoke('clip_read', {job: job, file: 'upload.mp4', offset: 3 << 20}));
                var odd = 'q"b\\é😀 ';
                function refused(offset) {
                  return T.invoke('clip_read', {job: job, file: 'upload.mp4', offset: offset})
                    .then(function () { return 'read'; }, function (e) { return e; });
                }
                return {first: first.length, tail: Array.from(tail), whole: await hex(b.subarray(0, 3 << 20)),
                        got: await hex(first), small: await refused(odd), large: await refused(odd.repeat(12000))};
            """)
        # The error quotes the value with its quotes and backslashes escaped.
        odd = 'q\\"b\\\\é😀 '
        for route, got in seen.items():
            self.assertEqual(got["first"], 3 << 20, route)
            self.assertEqual(got["got"], got["whole"], "the read's bytes differ from the upload's " + route)
            self.assertEqual(got["tail"], [((i * 31 + (i >> 10)) & 255) for i in range((3 << 20), (3 << 20) + 5)])
            self.assertIn(odd, got["small"])
            self.assertEqual(got["large"], got["small"].replace(odd, odd * 12000), route)
        self.assertEqual(seen[""], seen["?route=messages"])


if __name__ == "__main__":
    h.run_suite(h.suite_args()[1])
