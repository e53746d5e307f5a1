#!/usr/bin/python3
"""256 MiB through the page bridge of the real window, beside what the same window does with
the same bytes without it.

    python3 bench/bridge_bench.py --program build/e2e/talvenoro

(or `cmake --build build --target bridge_bench`). Under its own Xvfb, with the end-to-end
test site as the remote origin, the page
  - saves 256 MiB with save_write in 4 MiB chunks, beside a Blob download of the same bytes;
  - uploads them with clip_put in 3 MiB pieces, beside the same download;
  - reads them back with clip_read, beside a fetch() of the same file from the test site.
Each call goes through the page script (window.__TALVENORO__.invoke: a POST to the private
scheme, base64 in the JSON body; a large answer comes back as a settling script).
The time of the calls is split at each hop: the page's clock (performance.timeOrigin + now)
and the program's (the test build's call timing, on the same wall clock) give
  encode    base64 in the page
  to body   from the page's invoke until the shell holds the whole body: "WebKit" (the page
            script's JSON text and hand-over to its bridge, then WebKit) until the scheme
            handler is called, "reader" the shell's own reading from then on
  body      from there until the command's answer (dispatch, JSON reader, base64, the file)
  back      from the answer until the page holds the value: "reply" until the shell has
            handed it to WebKit on the main thread, then WebKit's delivery with the page
            script's JSON parse, and, for reads, the base64 decode
and the longest hold of the GTK main loop (gaps of a 5 ms timer) while each part runs.
Figures only; nothing here passes or fails.
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

MIB = 1024 * 1024
TOTAL = 256 * MIB

PAGE_TOOLS = r"""
var T = window.__TALVENORO__;
var MIB = 1048576;
function now() { return performance.timeOrigin + performance.now(); }
function encode(bytes) {
  if (bytes.toBase64) return bytes.toBase64();
  var s = '';
  for (var i = 0; i < bytes.length; i += 32768) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  return btoa(s);
}
function decode(text) {
  if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
  var s = atob(text), out = new Uint8Array(s.length);
  for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}
var ids = Math.floor(Math.random() * 1e9);
// One call the way the page script's POST route makes it, with the page's time at each hop.
async function post(cmd, body, type) {
  var headers = new Headers();
  headers.set('Content-Type', type);
  headers.set('Talvenoro-Invoke-Key', T.key);
  headers.set('Talvenoro-Callback', String(++ids));
  headers.set('Talvenoro-Error', String(++ids));
  var r = await fetch('ipc://localhost/' + cmd, {method: 'POST', headers: headers, body: body});
  var t2 = now();
  var text = await r.text();
  return {status: r.headers.get('Talvenoro-Invoke-Status'), text: text, t2: t2, t3: now()};
}
// One call through the page script itself; its JSON text is made inside, after t1.
async function call(cmd, make, took) {
  var t0 = now();
  var args = make();
  var t1 = now();
  var value = await T.invoke(cmd, args);
  var t3 = now();
  var got = took ? took(value) : value;
  window.benchCalls.push([t0, t1, t3, t3, now()]);
  return got;
}
// The same body sent as raw bytes, which the command refuses at once: WebKit's way in and
// out with nothing of the command's own work.
async function bare(cmd, body, times) {
  var out = [];
  for (var i = 0; i < times; i++) {
    var t1 = now();
    var r = await post(cmd, body, 'application/octet-stream');
    if (r.status !== 'error') throw new Error('the raw body was taken');
    out.push([t1, t1, r.t2, r.t3, now()]);
  }
  return out;
}
function chunkOf(size) {
  var b = new Uint8Array(size);
  for (var i = 0; i < size; i += 65536) crypto.getRandomValues(b.subarray(i, Math.min(size, i + 65536)));
  return b;
}
// A Blob download of total bytes made of the chunk, from the page's bytes to the program's
// notice: making the Blob is where WebKit copies the bytes out of the page (the calls' share
// "to body" does the same), then the click, the download and its notice.
async function blobDownload(chunk, total, name) {
  var parts = [];
  for (var n = 0; n < total; n += chunk.length) parts.push(chunk.subarray(0, Math.min(chunk.length, total - n)));
  var done = new Promise(function (resolve) { window.talvenoroToast = resolve; });
  var t0 = now();
  var blob = new Blob(parts);
  var url = URL.createObjectURL(blob);
  var made = now();
  var a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  var notice = await done;
  var t1 = now();
  URL.revokeObjectURL(url);
  return {start: t0, made: made, end: t1, notice: notice};
}
"""

SAVE = r"""
window.benchCalls = [];
var CHUNK = 4 * MIB, TOTAL = @TOTAL@;
var chunk = chunkOf(CHUNK);
var place = await T.invoke('save_pick', {name: 'bench.bin'});
var before = await blobDownload(chunk, TOTAL, 'bench-save-before.bin');
var start = now(), n = Math.ceil(TOTAL / CHUNK);
for (var i = 0; i < n; i++) {
  var piece = chunk.subarray(0, Math.min(CHUNK, TOTAL - i * CHUNK));
  await call('save_write', function () {
    return {id: place.id, data: encode(piece), first: i === 0, last: i === n - 1, auto: false};
  });
}
var end = now();
var blob = [before, await blobDownload(chunk, TOTAL, 'bench-save-after.bin')];
var floor = await bare('save_write', JSON.stringify({id: place.id, data: encode(chunk), first: false, last: false,
                                                      auto: false}), n);
return {start: start, end: end, calls: window.benchCalls, blob: blob, native: !!chunk.toBase64, floor: floor};
"""

PUT = r"""
window.benchCalls = [];
var CHUNK = 3 * MIB, TOTAL = @TOTAL@;
var chunk = chunkOf(CHUNK);
var before = await blobDownload(chunk, TOTAL, 'bench-put-before.bin');
var start = now(), n = Math.ceil(TOTAL / CHUNK);
for (var i = 0; i < n; i++) {
  var piece = chunk.subarray(0, Math.min(CHUNK, TOTAL - i * CHUNK));
  await call('clip_put', function () { return {job: 'benchjob', data: encode(piece), first: i === 0}; });
}
var end = now();
var blob = [before, await blobDownload(chunk, TOTAL, 'bench-put-after.bin')];
var floor = await bare('clip_put', JSON.stringify({job: 'benchjob', data: encode(chunk), first: false}), n);
return {start: start, end: end, calls: window.benchCalls, blob: blob, floor: floor};
"""

READ = r"""
async function fetchFile() {
  var f0 = now();
  var r = await fetch('/bench/upload.bin', {cache: 'no-store'});
  var bytes = new Uint8Array(await r.arrayBuffer());
  return {start: f0, end: now(), bytes: bytes.length};
}
window.benchCalls = [];
var before = await fetchFile();
var start = now(), offset = 0, sum = 0;
for (;;) {
  var got = await call('clip_read', function () { return {job: 'benchjob', file: 'upload.mp4', offset: offset}; },
                       decode);
  if (got.length === 0) break;
  offset += got.length;
  sum = (sum + got[got.length - 1]) | 0;
}
var end = now();
return {start: start, end: end, calls: window.benchCalls, read: offset, fetch: [before, await fetchFile()]};
"""


def read_log(path):
    calls, stalls = [], []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "call":
                calls.append({"command": parts[1].lstrip("/"), "body": int(parts[2]), "answer": int(parts[3]),
                              "arrived": int(parts[4]) / 1000, "read": int(parts[5]) / 1000,
                              "answered": int(parts[6]) / 1000, "replied": int(parts[7]) / 1000})
            elif parts[0] == "stall":
                stalls.append((int(parts[1]) / 1000, int(parts[2]) / 1000))
    return calls, stalls


def longest_stall(stalls, start, end):
    inside = [gap for at, gap in stalls if start <= at <= end + 50]
    return max(inside) if inside else None


def stall_text(ms):
    return "under 8 ms" if ms is None else "%.0f ms" % ms


def split_of(page_calls, native_calls):
    assert len(page_calls) == len(native_calls), (len(page_calls), len(native_calls))
    split = dict.fromkeys(("encode", "to body", "webkit", "reader", "body", "back", "reply", "delivery", "page"), 0.0)
    for (t0, t1, t2, t3, t4), n in zip(page_calls, native_calls):
        split["encode"] += t1 - t0
        split["to body"] += n["read"] - t1
        split["webkit"] += n["arrived"] - t1
        split["reader"] += n["read"] - n["arrived"]
        split["body"] += n["answered"] - n["read"]
        split["back"] += t4 - n["answered"]
        split["reply"] += n["replied"] - n["answered"]
        split["delivery"] += t3 - n["replied"]
        split["page"] += t4 - t3
    return split


def report(name, result, native_calls, stalls, anchor_name, anchors, floor_calls=()):
    """anchors: the anchor run right before the calls and right after them; the ratio is to
    their mean, as the machine's state moves the anchor by up to half from one minute to the
    next (page-cache pages it has used lately cost a fraction of fresh ones)."""
    page_calls = result["calls"]
    split = split_of(page_calls, native_calls)
    took = result["end"] - result["start"]
    runs = [a["end"] - a["start"] for a in anchors]
    anchor_ms = statistics.mean(runs)
    per_call = statistics.median(c[4] - c[0] for c in page_calls)
    body_call = statistics.median(n["answered"] - n["read"] for n in native_calls)
    print("%-34s %7.0f ms  %6.0f MB/s   %d calls, median %.1f ms each (body %.1f)" % (
        name, took, TOTAL / 1e6 / (took / 1000), len(page_calls), per_call, body_call))
    made = ", making the Blob %s ms of them" % " and ".join("%.0f" % (a["made"] - a["start"]) for a in anchors) \
        if "made" in anchors[0] else ""
    print("%-34s %7.0f ms  %6.0f MB/s   the mean of %s ms, before and after the calls%s" % (
        "  beside: " + anchor_name, anchor_ms, TOTAL / 1e6 / (anchor_ms / 1000), " and ".join("%.0f" % r for r in runs),
        made))
    print("  ratio %.2fx   encode %.0f | to body %.0f (WebKit %.0f, reader %.0f) | body %.0f | back %.0f "
          "(reply %.0f, WebKit %.0f, page %.0f) ms" % (
              took / anchor_ms, split["encode"], split["to body"], split["webkit"], split["reader"], split["body"],
              split["back"], split["reply"], split["delivery"], split["page"]))
    if floor_calls:
        floor = split_of(result["floor"], floor_calls)
        total = sum(c[4] - c[1] for c in result["floor"])
        print("  the same %d bodies as raw bytes, refused at once: %.0f ms in all, to body %.0f (WebKit %.0f, "
              "reader %.0f); WebKit's way in alone is %.2fx the anchor" % (
                  len(floor_calls), total, floor["to body"], floor["webkit"], floor["reader"],
                  floor["webkit"] / anchor_ms))
    held = [longest_stall(stalls, a["start"], a["end"]) for a in anchors]
    print("  longest main-loop hold: %s during the calls, %s during the anchor" % (
        stall_text(longest_stall(stalls, result["start"], result["end"])),
        stall_text(max((h for h in held if h is not None), default=None))))
    return took / anchor_ms


BARE = r"""
function now() { return performance.timeOrigin + performance.now(); }
async function load(url) { var r = await fetch(url, {cache: 'no-store'}); return (await r.arrayBuffer()).byteLength; }
var out = {};
var t = now(), n = await load('bench://localhost/' + @TOTAL@);
out.scheme_whole = [now() - t, n];
t = now(); n = 0;
for (var i = 0; i < @PIECES@; i++) n += await load('bench://localhost/' + @PIECE@);
out.scheme_pieces = [now() - t, n];
t = now(); n = 0;
for (var i = 0; i < @PIECES@; i++) {
  n += await new Promise(function (resolve) {
    window.benchTake = function (text) { resolve(text.length); };
    fetch('bench://localhost/eval/' + @PIECE@, {cache: 'no-store'});
  });
}
out.eval_pieces = [now() - t, n];
t = now(); n = await load('/bench/upload.bin');
out.http = [now() - t, n];
return out;
"""


def bare_floor(site, bare, port):
    """The floor of a read: WebKit's custom-scheme answers in a bare window, beside HTTP."""
    xvfb, display = harness.start_xvfb()
    env = {"DISPLAY": display, "PATH": "/usr/bin:/bin", "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
           "HOME": site.launch.home, "XDG_RUNTIME_DIR": site.launch.root}
    before = len(site.loads())
    proc = harness.subprocess.Popen([bare, "--scheme", "http://127.0.0.1:%d/" % port], env=env,
                                        stdout=harness.subprocess.DEVNULL, stderr=harness.subprocess.DEVNULL)
    try:
        page = site.wait_load(before)["page"]
        pieces = -(-TOTAL // (3 * MIB))
        piece = 4 * MIB + 2  # a clip_read answer: 3 MiB as base64, quoted
        return site.run(page, BARE.replace("@TOTAL@", str(TOTAL)).replace("@PIECES@", str(pieces))
                        .replace("@PIECE@", str(piece))), pieces, piece
    finally:
        proc.kill()
        proc.wait()
        xvfb.terminate()
        xvfb.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--port", type=int, default=28613)
    parser.add_argument("--mib", type=int, default=256, help="size moved by each part (MiB)")
    parser.add_argument("--bare", help="bench/bare_webview, for the floor of a read (default: beside --program)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an extra variable for the program (to try a setting)")
    args = parser.parse_args()
    global TOTAL
    TOTAL = args.mib * MIB
    harness.ARGS = argparse.Namespace(program=os.path.abspath(args.program), port=args.port)
    harness.STUCK = 600.0
    site = harness.Site(args.port, args.port + 1)
    extra = {"TALVENORO_E2E_PANEL": "@HOME@/Documents/bench.bin", "TALVENORO_E2E_TIMING": "@HOME@/timing.log"}
    extra.update(item.split("=", 1) for item in args.env)
    launch = site.launch = harness.Launch(extra)
    log = os.path.join(launch.home, "timing.log")
    try:
        page = site.wait_load(0, "http://127.0.0.1:%d/" % args.port)["page"]
        tools = PAGE_TOOLS
        save = site.run(page, tools + SAVE.replace("@TOTAL@", str(TOTAL)))
        seen = len(read_log(log)[0])
        save_calls = seen - len(save["floor"])
        put = site.run(page, tools + PUT.replace("@TOTAL@", str(TOTAL)))
        upload = os.path.join(launch.home, "Library/Caches/Talvenoro/clipping/benchjob/upload.mp4")
        with open(upload, "rb") as f:
            site.files["/bench/upload.bin"] = f.read()
        seen_put = len(read_log(log)[0])
        put_calls = seen_put - len(put["floor"])
        got = site.run(page, tools + READ)
        assert got["read"] == TOTAL and all(f["bytes"] == TOTAL for f in got["fetch"]), got
        calls, stalls = read_log(log)
        print("%d MiB through the page bridge (base64 by %s); one run, figures as measured" % (
            TOTAL // MIB, "Uint8Array.toBase64" if save["native"] else "btoa"))
        ratios = [
            report("save_write, 4 MiB chunks", save, calls[1:save_calls], stalls, "Blob download", save["blob"],
                   calls[save_calls:seen]),
            report("clip_put, 3 MiB pieces", put, calls[seen:put_calls], stalls, "Blob download", put["blob"],
                   calls[put_calls:seen_put]),
            report("clip_read, 3 MiB pieces", got, calls[seen_put:], stalls, "fetch() from the test site",
                   got["fetch"]),
        ]
        print("ratios: save %.2fx, put %.2fx, read %.2fx" % tuple(ratios))
        bare = args.bare or os.path.join(os.path.dirname(os.path.abspath(args.program)), "..", "bench", "bare_webview")
        if os.path.exists(bare):
            floor, pieces, piece = bare_floor(site, bare, args.port)
            whole, split, http = floor["scheme_whole"], floor["scheme_pieces"], floor["http"]
            evals = floor["eval_pieces"]
            print("the floor of a read, in a bare WebKitGTK window: a custom scheme's answer of %d MiB %.0f ms "
                  "(%.0f MB/s); %d answers of %d bytes (clip_read's) %.0f ms (%.0f MB/s); the same file over "
                  "HTTP %.0f ms; the custom scheme is %.2fx HTTP, in clip_read's pieces %.2fx" % (
                      TOTAL // MIB, whole[0], whole[1] / 1e3 / whole[0], pieces, piece, split[0],
                      split[1] / 1e3 / split[0], http[0], whole[0] / http[0], split[0] / http[0]))
            print("  the same answers each through one evaluated script (an empty scheme answer beside it): "
                  "%.0f ms (%.0f MB/s), %.2fx HTTP" % (evals[0], evals[1] / 1e3 / evals[0], evals[0] / http[0]))
    finally:
        launch.close()
        site.close()


if __name__ == "__main__":
    main()
