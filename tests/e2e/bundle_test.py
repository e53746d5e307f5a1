#!/usr/bin/python3
"""End-to-end: the page registers the assistant bundle (on Linux there is no Claude desktop
application, so the file lands and the answer says so), and the bundle's stdio server runs a
tool call through the app's assistant server to the page in the real window and back."""
import json
import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading

import harness as h

BUNDLE = None
SERVER = None
IDENTIFIER = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class StdioClient:
    """The bundle's server program on pipes, as the assistant application runs it."""

    def __init__(self, port, home):
        env = dict(os.environ, HOME=home, TALVENORO_PORT=str(port))
        self.child = subprocess.Popen(["node", SERVER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.child.stdout:
            self.lines.put(json.loads(line))

    def request(self, rid, method, params=None):
        message = {"jsonrpc": "2.0", "id": rid, "method": method}
        if params is not None:
            message["params"] = params
        self.child.stdin.write(json.dumps(message) + "\n")
        self.child.stdin.flush()
        while True:
            answer = self.lines.get(timeout=h.STUCK)
            if answer.get("id") == rid:
                return answer

    def close(self):
        self.child.stdin.close()
        status = self.child.wait(timeout=h.STUCK)
        self.child.stdout.close()
        return status


class BundleTest(h.LaunchedTest):

    def test_claude_add_writes_the_bundle_and_says_claude_is_missing(self):
        answer = self.site.run(self.page, """
            try { return {ok: await window.__TALVENORO__.invoke('claude_add', {})}; }
            catch (e) { return {error: String(e)}; }""")
        self.assertEqual(answer, {"error": "Claude is not installed on this Mac"})
        written = os.path.join(self.launch.home, "Library/Caches", IDENTIFIER, "Talvenoro.mcpb")
        with open(written, "rb") as f, open(BUNDLE, "rb") as built:
            self.assertEqual(f.read(), built.read())

    def test_a_tool_call_from_the_stdio_server_reaches_the_page_and_back(self):
        port = free_port()
        started = self.site.run(self.page, """
            window.talvenoroMcp = function (c) {
              window.__TALVENORO__.invoke('mcp_reply',
                  {id: c.id, text: 'page ran ' + c.name + ' ' + JSON.stringify(c.args), isError: false});
            };
            return await window.__TALVENORO__.invoke('mcp_start', {port: %d, tools: [
              {name: 'get_state', description: 'from the page', inputSchema: {type: 'object'}}]});""" % port)
        self.assertEqual(started, port)
        home = tempfile.mkdtemp(prefix="talvenoro-e2e-client-")
        client = StdioClient(port, home)
        try:
            init = client.request(1, "initialize", {"protocolVersion": "2025-11-25"})
            self.assertEqual(init["result"]["protocolVersion"], "2025-06-18")
            listed = client.request(2, "tools/list", {})
            self.assertEqual(listed["result"]["tools"],
                             [{"description": "from the page", "inputSchema": {"type": "object"}, "name": "get_state"}])
            called = client.request(3, "tools/call", {"name": "get_state", "arguments": {"module": "file"}})
            self.assertEqual(called["result"], {"content": [{"text": 'page ran get_state {"module":"file"}', "type": "text"}],
                                                "isError": False})
        finally:
            self.assertEqual(client.close(), 0)
            self.site.run(self.page, "return await window.__TALVENORO__.invoke('mcp_stop', {});")
        try:
            with open(os.path.join(home, "Library/Caches/Talvenoro/claude-tools.json")) as f:
                self.assertEqual(json.load(f), listed["result"]["tools"])
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    args, rest = h.suite_args("--bundle", "--server", "--identifier")
    BUNDLE, SERVER, IDENTIFIER = args.bundle, args.server, args.identifier
    h.run_suite(rest)
