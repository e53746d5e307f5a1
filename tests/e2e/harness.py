"""What every end-to-end suite runs on: the test's loopback site, a launch of the real
Talvenoro window on its own Xvfb (with a window manager when a suite needs one), xdotool at
that display, and the options every suite takes.

The program under test is built with REMOTE_ORIGIN = http://127.0.0.1:<port> and
MAKER_ORIGIN = http://localhost:<port>; the site serves that origin. The page it serves
(the driver) runs the snippets the test hands it and reports their results, the hooks it
receives and each page load back to the site.
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

ARGS = None  # the suite's options, once suite_args has read them
# How long one step may take before the run is declared stuck. A guard against hanging,
# not a claim about speed: every check in the suites is about what happened, never how fast.
STUCK = 45.0
# The window's own colour behind a page that draws nothing there.
BACKGROUND = (7, 8, 12)
# Served as an attachment at /file/report.pdf.
REPORT_BYTES = b"%PDF-1.4 a report that must arrive whole\n" + bytes(range(256)) * 40

DRIVER = r"""<!doctype html><html><head><meta charset="utf-8"><title>driver</title><script>
(function () {
  var REPORT = 'http://127.0.0.1:@PORT@';
  var page = Math.random().toString(36).slice(2);
  var seq = 0;
  function send(path, o) {
    if (path === '/event') o.seq = ++seq;
    return fetch(REPORT + path, {method: 'POST', mode: 'no-cors', body: JSON.stringify(o)});
  }
  window.e2e = {page: page, clips: [], send: send};
  window.talvenoroMenu = function (v) { send('/event', {page: page, hook: 'menu', value: v}); };
  window.talvenoroToast = function (v) { send('/event', {page: page, hook: 'toast', value: v}); };
  window.talvenoroClip = function (v) { e2e.clips.push(v); };
  var last = 0;  // the newest snippet run: a repeated delivery runs nothing twice
  function run(s) {
    if (s.id <= last) return;
    last = s.id;
    var f;
    try { f = new Function('return (async function () {' + s.code + '\n})()'); }
    catch (e) { send('/report', {id: s.id, ok: false, error: 'syntax: ' + e}); return; }
    f().then(function (v) { return send('/report', {id: s.id, ok: true, value: v === undefined ? null : v}); },
             function (e) { return send('/report', {id: s.id, ok: false, error: String(e && e.message || e)}); })
      .then(function () {
        // Only once the report is out: a navigation cancels the page's loads still running.
        if (s.navigate) location.href = s.navigate;
      });
  }
  function poll() {
    fetch(REPORT + '/next?page=' + page + '&after=' + last).then(function (r) { return r.status === 200 ? r.json() : null; })
      .then(function (s) { if (s) run(s); setTimeout(poll, s ? 0 : 40); },
            function () { setTimeout(poll, 200); });
  }
  window.addEventListener('load', function () {
    send('/event', {page: page, hook: 'load', value: location.href});
    poll();
  });
})();
</script></head><body style="background:#202028;color:#eee">driver</body></html>
"""

# Served at http://localhost:<port>/frame: a frame from an origin the access rules admit,
# inside a top page from another one. It is handed the key and must still be refused.
FRAME = r"""<!doctype html><html><body><script>
window.addEventListener('message', async function (e) {
  var r;
  try {
    var resp = await fetch('ipc://localhost/tool_do', {method: 'POST', body: '{}', headers: {
      'Content-Type': 'application/json', 'Talvenoro-Invoke-Key': e.data.key,
      'Talvenoro-Callback': String(Date.now()), 'Talvenoro-Error': String(Math.random() * 1e9 | 0)}});
    r = {status: resp.headers.get('Talvenoro-Invoke-Status'), body: await resp.text()};
  } catch (err) { r = 'no answer'; }
  parent.postMessage({frame: true, bridge: typeof window.__TALVENORO__, answer: r}, '*');
});
</script></body></html>
"""

# Every call answered once: values and texts, over whichever route the page uses (so each
# suite can check a route it opens answers alike).
ROUND_TRIP = r"""
var T = window.__TALVENORO__;
function settle(p) { return p.then(function (v) { return {ok: v}; }, function (e) { return {error: e}; }); }
return [
  await settle(T.invoke('plugin:window|toggle_maximize')),
  await settle(T.invoke('plugin:window|toggle_maximize', {})),
  await settle(T.invoke('tool_do', {op: 'status'})),
  await settle(T.invoke('save_write', {})),
  await settle(T.invoke('save_write', new Uint8Array([1, 2, 3]))),
  await settle(T.invoke('Tool_do', {})),
  // Arguments with no JSON text are sent as none.
  await settle(T.invoke('tool_do', function () {})),
  await settle(T.invoke('tool_do', Symbol('op'))),
];
"""

ROUND_TRIP_ANSWERS = [
    {"ok": None},
    {"ok": None},
    {"error": "unknown"},
    {"error": "invalid args `id` for command `save_write`: command save_write missing required key id"},
    {"error": "invalid args `id` for command `save_write`: command save_write expected a value for key id "
              "but the IPC call used a bytes payload"},
    {"error": "Command Tool_do not allowed by ACL"},
    {"error": "invalid args `op` for command `tool_do`: command tool_do missing required key op"},
    {"error": "invalid args `op` for command `tool_do`: command tool_do missing required key op"},
]


class Site:
    """The test's loopback site and what the pages told it."""

    def __init__(self, port, second_port):
        self.port, self.second_port = port, second_port
        self.main = "http://127.0.0.1:%d/" % port  # the remote origin's first page
        self.foreign = "http://127.0.0.1:%d/" % second_port  # an origin the access rules do not admit
        self.changed = threading.Condition()
        self.snippets = {}  # page id -> [snippet]
        self.results = {}  # snippet id -> report
        self.events = []
        self.user_agents = set()
        self.next_id = 0
        self.files = {}  # path -> bytes, served as they are
        self.fetched = []  # the paths of self.files asked for, in order
        self.routes = {}  # path -> fn(handler) giving (status, body, headers) or None, for other tests
        self.servers = [self._serve(port), self._serve(second_port)]

    def _serve(self, port):
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            def log_message(self, *args):
                pass

            def reply(self, status, body=b"", headers=()):
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Cache-Control", "no-store")
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # a page that went away meanwhile

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                site.user_agents.add(self.headers.get("User-Agent", ""))
                page = site.driver_page()
                html = ("Content-Type", "text/html; charset=utf-8")
                if url.path == "/":
                    return self.reply(200, page, [html])
                if url.path == "/csp":
                    # A page whose policy closes the private scheme to fetch.
                    csp = ("Content-Security-Policy", "default-src 'self' 'unsafe-inline' 'unsafe-eval'")
                    return self.reply(200, page, [html, csp])
                if url.path == "/frame":
                    return self.reply(200, FRAME.encode(), [html])
                if url.path == "/file/report.pdf":
                    return self.reply(200, REPORT_BYTES, [("Content-Type", "application/pdf"),
                                                          ("Content-Disposition", 'attachment; filename="report.pdf"')])
                if url.path in site.files:
                    with site.changed:
                        site.fetched.append(url.path)
                        site.changed.notify_all()
                    return self.reply(200, site.files[url.path], [("Content-Type", "application/octet-stream")])
                if url.path == "/next":
                    # Delivery is repeatable (a request may be sent twice and an answer lost):
                    # the page says which snippet it ran last and gets the one after it.
                    query = urllib.parse.parse_qs(url.query)
                    page_id, after = query.get("page", [""])[0], int(query.get("after", ["0"])[0])
                    with site.changed:
                        queue = site.snippets.get(page_id, [])
                        snippet = next((s for s in queue if s["id"] > after), None)
                    if snippet is None:
                        return self.reply(204)
                    return self.reply(200, json.dumps(snippet).encode(), [("Content-Type", "application/json")])
                if url.path in site.routes:
                    answer = site.routes[url.path](self)  # None: the route answered (or hung up) itself
                    return None if answer is None else self.reply(*answer)
                return self.reply(404)

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"null")
                with site.changed:
                    if self.path == "/report":
                        site.results[body["id"]] = body
                    elif self.path == "/event" and not any(
                            e["page"] == body["page"] and e["seq"] == body["seq"] for e in site.events):
                        site.events.append(body)  # a request sent twice counts once
                    site.changed.notify_all()
                return self.reply(204)

        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def driver_page(self):
        return DRIVER.replace("@PORT@", str(self.port)).encode()

    def close(self):
        for s in self.servers:
            s.shutdown()
            s.server_close()

    def wait(self, what, predicate):
        """Waits until predicate() gives something true and returns it."""
        deadline = time.monotonic() + STUCK
        with self.changed:
            while True:
                found = predicate()
                if found:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("stuck waiting for %s; the last events: %s; the program said: %s"
                                         % (what, self.events[-5:], self.program_said()))
                # Some conditions lie outside this server (files, windows): look again soon.
                self.changed.wait(min(left, 0.05))

    def program_said(self):
        launch = getattr(self, "launch", None)
        return launch.program_log()[-2000:] if launch else "?"

    def loads(self):
        with self.changed:
            return [e for e in self.events if e["hook"] == "load"]

    def wait_load(self, after, href=None):
        """The first page load after the count `after` (of the given address, when one is named)."""
        def found():
            new = [e for e in self.events if e["hook"] == "load"][after:]
            new = [e for e in new if href is None or e["value"] == href]
            return new[0] if new else None
        return self.wait("a page load of " + (href or "any page"), found)

    def wait_hook(self, hook, value):
        return self.wait("%s(%r)" % (hook, value),
                         lambda: next((e for e in self.events if e["hook"] == hook and e["value"] == value), None))

    def run(self, page, code, navigate=None):
        """Runs the snippet in the page and gives its value; a rejection raises JsError. With
        navigate, the page then goes to that address."""
        with self.changed:
            self.next_id += 1
            sid = self.next_id
            self.snippets.setdefault(page, []).append({"id": sid, "code": code, "navigate": navigate})
            self.changed.notify_all()
        report = self.wait("snippet %d" % sid, lambda: self.results.get(sid))
        if not report["ok"]:
            raise JsError(report["error"])
        return report["value"]


def open_site():
    """The site at the suite's port, with a second, foreign origin at the port after it."""
    return Site(ARGS.port, ARGS.port + 1)


class JsError(Exception):
    pass


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


class Launch:
    """One run of the program on a fresh display with a fresh home."""

    def __init__(self, env_extra=None):
        self.root = tempfile.mkdtemp(prefix="talvenoro-e2e-")
        self.home = os.path.join(self.root, "home")
        self.bin = os.path.join(self.root, "bin")
        self.opened = os.path.join(self.root, "opened.log")
        config = os.path.join(self.root, "config")
        for d in (self.home, self.bin, config, os.path.join(self.home, "Documents")):
            os.makedirs(d)
        # WebKit's own proposal for a download lies in another folder than Downloads.
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Elsewhere"\n')
        recorder = os.path.join(self.bin, "xdg-open")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % self.opened)
        os.chmod(recorder, 0o755)
        self.xvfb, self.display = start_xvfb()
        env = {
            "HOME": self.home, "DISPLAY": self.display, "PATH": self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "XDG_CONFIG_HOME": config, "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"), "XDG_RUNTIME_DIR": self.root,
            "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "LANG": "C.UTF-8", "GSETTINGS_BACKEND": "memory",
        }
        env.update({k: v.replace("@HOME@", self.home) for k, v in (env_extra or {}).items()})
        self.env = env
        self.log = open(os.path.join(self.root, "program.log"), "w")
        self.program = subprocess.Popen([ARGS.program], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.others = []

    def start_again(self, env_extra=None):
        """Another run of the program on the same display with the same home; closed with this one."""
        env = dict(self.env)
        env.update({k: v.replace("@HOME@", self.home) for k, v in (env_extra or {}).items()})
        log = open(os.path.join(self.root, "program-%d.log" % (len(self.others) + 2)), "w")
        other = subprocess.Popen([ARGS.program], env=env, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.others.append(other)
        return other

    def x(self, *args, check=True):
        """xdotool at the launch's display; gives what it printed."""
        return subprocess.run(["xdotool", *args], env={"DISPLAY": self.display, "PATH": "/usr/bin:/bin"},
                              check=check, capture_output=True, text=True, timeout=STUCK).stdout.strip()

    def window_id(self):
        return self.x("search", "--sync", "--onlyvisible", "--name", "^Talvenoro$").split()[0]

    def windows(self, *flags):
        """The program's windows (by title), with xdotool search's flags; none is no error."""
        return self.x("search", *flags, "--name", "^Talvenoro$", check=False).split()

    def active_window(self):
        return self.x("getactivewindow", check=False)

    def root_properties(self, *names):
        """What xprop says of the display's root window (every property when none is named)."""
        return subprocess.run(["xprop", "-display", self.display, "-root", *names],
                              capture_output=True, text=True, timeout=STUCK).stdout

    def keys(self, *keys):
        wid = self.window_id()
        self.x("windowfocus", "--sync", wid)
        for k in keys:
            self.x("key", "--clearmodifiers", k)

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        out = self.x("getwindowgeometry", "--shell", self.window_id())
        g = dict(line.split("=", 1) for line in out.splitlines())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True, timeout=STUCK)

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def end(self):
        """SIGTERM; gives the exit status."""
        if self.program.poll() is None:
            self.program.send_signal(signal.SIGTERM)
        return self.program.wait(timeout=STUCK)

    def close(self):
        for p in [self.program] + self.others:
            if p.poll() is None:
                p.kill()
                p.wait()
        if self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def program_log(self):
        with open(os.path.join(self.root, "program.log")) as f:
            return f.read()


class WindowManager:
    """A window manager on the launch's display, once it has taken the display: bare Xvfb
    has none, and without one nothing minimises or goes full screen."""

    def __init__(self, launch, site):
        self.process = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL,
                                        env={"DISPLAY": launch.display, "PATH": "/usr/bin:/bin", "HOME": launch.home})
        try:
            site.wait("the window manager", lambda: "_NET_SUPPORTED" in launch.root_properties())
        except BaseException:
            self.close()
            raise

    def close(self):
        self.process.terminate()
        self.process.wait()


def read_ppm(path):
    """(width, height, rgb bytes) of a binary PPM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[at + 1:]


def suite_args(*extra):
    """Reads the options every end-to-end suite takes, and each named extra one (required),
    into ARGS; gives ARGS and what is left for unittest."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    for name in extra:
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    return ARGS, rest


def run_suite(rest):
    """Runs the tests of the script that was started."""
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


class LaunchedTest(unittest.TestCase):
    """A suite served by one launch on the test site, with the page id of its first load.
    A suite sets launch_env (its extra environment, "@HOME@" for the launch's home) and
    window_manager as it needs; what it adds to the site it adds after this set-up."""

    launch_env = None
    window_manager = False

    @classmethod
    def setUpClass(cls):
        # Cleanups also run when a set-up fails halfway, last started first ended.
        cls.site = open_site()
        cls.addClassCleanup(cls.site.close)
        cls.main = cls.site.main
        cls.launch = cls.site.launch = Launch(cls.launch_env)
        cls.addClassCleanup(cls.launch.close)
        if cls.window_manager:
            cls.addClassCleanup(WindowManager(cls.launch, cls.site).close)
        cls.page = cls.site.wait_load(0, cls.main)["page"]

    def go(self, href):
        """Navigates the window and gives the new page's id, the suite's page from then on."""
        before = len(self.site.loads())
        self.site.run(self.page, "", navigate=href)
        type(self).page = self.site.wait_load(before, href)["page"]
        return self.page
