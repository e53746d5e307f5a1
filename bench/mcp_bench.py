#!/usr/bin/python3
"""Prints requests/s and p50/p99 latency of "ping" over fresh connections at concurrency 1 and
16 for the assistant server, beside the official MCP TypeScript SDK's server (stateless JSON
mode) answering the same ping in the same run, and each server's resident memory.

Usage: bench/mcp_bench.py --build build [--seconds 5]
The SDK comes from the pinned lock in tests/e2e/mcp (installed into the build folder by the
end-to-end fixture, or here when it is missing)."""
import argparse
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SDK_ACCEPT = "Accept: application/json, text/event-stream"


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def tree_rss_kib(pid):
    """The process and its children (node starts none here, but be fair to both)."""
    total = rss_kib(pid)
    try:
        for child in open("/proc/%d/task/%d/children" % (pid, pid)).read().split():
            total += tree_rss_kib(int(child))
    except OSError:
        pass
    return total


def ensure_sdk(npm):
    if os.path.isdir(os.path.join(npm, "node_modules", "@modelcontextprotocol", "sdk")):
        return
    os.makedirs(npm, exist_ok=True)
    for name in ("package.json", "package-lock.json"):
        shutil.copy(os.path.join(ROOT, "tests", "e2e", "mcp", name), npm)
    subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=npm, check=True)


def start(command, cwd=None):
    proc = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    return proc, port


def run_load(load, port, concurrency, seconds, extra):
    command = [load, str(port), "/mcp", str(concurrency), str(seconds)] + ([extra] if extra else [])
    return json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=5)
    args = parser.parse_args()
    load = os.path.join(args.build, "bench", "mcp_load")
    npm = os.path.join(args.build, "tests", "e2e", "mcp-npm")
    ensure_sdk(npm)
    shutil.copy(os.path.join(ROOT, "bench", "mcp_sdk_server.mjs"), npm)

    servers = [
        ("talvenoro", [os.path.join(args.build, "bench", "mcp_bench_server"), "0"], None, ""),
        ("sdk", ["node", "mcp_sdk_server.mjs", "0"], npm, SDK_ACCEPT),
    ]
    results = {}
    for name, command, cwd, extra in servers:
        proc, port = start(command, cwd)
        try:
            run_load(load, port, 4, 1, extra)  # warm-up
            for c in (1, 16):
                r = run_load(load, port, c, args.seconds, extra)
                results[(name, c)] = r
                print("%-10s c%-3d %8.0f req/s  p50 %7.3f ms  p99 %7.3f ms  (%d requests, %d failed)"
                      % (name, c, r["rps"], r["p50_ms"], r["p99_ms"], r["requests"], r["failures"]))
            print("%-10s RSS after load: %.1f MiB" % (name, tree_rss_kib(proc.pid) / 1024))
        finally:
            proc.stdin.close()
            proc.wait(timeout=10)
    ours, theirs = results[("talvenoro", 16)]["rps"], results[("sdk", 16)]["rps"]
    print("c16 requests/s: %.1fx the SDK server's" % (ours / theirs if theirs else float("inf")))


if __name__ == "__main__":
    sys.exit(main())
