#!/usr/bin/python3
"""Window start-up and memory, beside a bare WebKitGTK window (the floor).

For each program: time from process start to the page's load event (reported by the page
to this script's loopback server), and the resident memory of the whole process tree (the
UI process and its WebKit children, summed from /proc) once the page has loaded.

    python3 bench/window_bench.py --program <build>/e2e/talvenoro --bare <build>/bench/bare_webview

The program must be a build whose REMOTE_ORIGIN is http://127.0.0.1:<port> (the end-to-end
build is one); the bare window loads the same address.
"""
import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body style="background:#07080c;color:#8b8b93;display:grid;place-items:center;height:100vh;margin:0">
bench page<script>window.addEventListener('load', function () {
  fetch('/loaded', {method: 'POST', body: String(performance.now())}); });</script></body></html>"""
RUNS = 5
SETTLE_SECONDS = 2.0  # lets the children finish their start-up work before memory is read
STUCK_SECONDS = 60.0


class Site:
    def __init__(self, port):
        self.loaded = threading.Event()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                site.loaded_at = time.monotonic()
                site.loaded.set()
                self.send_response(204)
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def rss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(command, site, display):
    root = tempfile.mkdtemp(prefix="talvenoro-bench-")
    env = {"HOME": root, "DISPLAY": display, "PATH": "/usr/bin:/bin", "NO_AT_BRIDGE": "1",
           "XDG_CACHE_HOME": root + "/cache", "XDG_DATA_HOME": root + "/data", "XDG_CONFIG_HOME": root + "/config",
           "XDG_RUNTIME_DIR": root, "GDK_BACKEND": "x11"}
    site.loaded.clear()
    started = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not site.loaded.wait(STUCK_SECONDS):
            raise RuntimeError("%s never loaded the page" % command[0])
        load_ms = (site.loaded_at - started) * 1000
        time.sleep(SETTLE_SECONDS)
        memory = rss_kib(tree(proc.pid))
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(root, ignore_errors=True)
    return load_ms, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--port", type=int, default=28613)
    args = parser.parse_args()
    site = Site(args.port)
    xvfb, display = harness.start_xvfb()
    url = "http://127.0.0.1:%d/" % args.port
    try:
        figures = {}
        for name, command in (("bare WebKitGTK window", [args.bare, url]), ("Talvenoro", [args.program])):
            runs = [measure(command, site, display) for _ in range(RUNS)]
            figures[name] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
            print("%-22s start to load %6.0f ms   process tree RSS %7.1f MiB   (median of %d)"
                  % (name, figures[name][0], figures[name][1] / 1024, RUNS))
        floor, ours = figures["bare WebKitGTK window"], figures["Talvenoro"]
        print("ratio to the floor: start %.2fx, memory %.2fx (goal 1.10x or less)"
              % (ours[0] / floor[0], ours[1] / floor[1]))
    finally:
        xvfb.terminate()
        xvfb.wait()
        site.server.shutdown()


if __name__ == "__main__":
    main()
