#!/usr/bin/python3
"""End-to-end: the page in the real window starts the assistant server with its tools and
answers forwarded calls; the official MCP TypeScript SDK's client connects over Streamable
HTTP, initializes, lists the tools and calls them; mcp_stop then frees the port."""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402

NPM_DIR = None

TOOLS = [
    {"name": "get_state", "description": "The state of one bench",
     "inputSchema": {"type": "object", "properties": {"bench": {"type": "string"}}}},
    {"name": "set_layer", "description": "Changes a layer", "inputSchema": {"type": "object"}},
]

# The page's side: every forwarded call is recorded and answered with mcp_reply; set_layer
# on a bench that does not exist answers an error.
PAGE = r"""
var T = window.__TALVENORO__;
window.mcpCalls = [];
window.talvenoroMcp = function (c) {
  mcpCalls.push(c);
  var bench = c.args && c.args.bench;
  var reply = c.name === 'get_state' ? {text: JSON.stringify({bench: bench, layers: 3}), isError: false}
            : bench === 'design' ? {text: 'done', isError: false}
            : {text: 'no bench named ' + bench, isError: true};
  T.invoke('mcp_reply', {id: c.id, text: reply.text, isError: reply.isError});
};
return await T.invoke('mcp_start', {tools: %s, port: 0});
"""


def sdk_client(port, calls):
    done = subprocess.run(["node", os.path.join(NPM_DIR, "client.mjs"), "http://127.0.0.1:%d/mcp" % port,
                           json.dumps(calls)], capture_output=True, text=True, timeout=w.STUCK, cwd=NPM_DIR)
    if done.returncode != 0:
        raise AssertionError("the MCP client failed: " + done.stderr)
    return json.loads(done.stdout)


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


class McpTest(w.LaunchedTest):

    def test_an_sdk_client_lists_and_calls_the_pages_tools(self):
        port = self.site.run(self.page, PAGE % json.dumps(TOOLS))
        self.assertIsInstance(port, int)
        self.assertGreater(port, 0, "port 0 is read back from the listener")
        # A second start while running answers the same port.
        self.assertEqual(self.site.run(self.page, "return await window.__TALVENORO__.invoke('mcp_start', "
                                                  "{tools: %s, port: 0});" % json.dumps(TOOLS)), port)

        with urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=w.STUCK) as r:
            self.assertTrue(r.read().decode().endswith("Connect an MCP client to http://127.0.0.1:%d/mcp" % port))

        got = sdk_client(port, [
            {"name": "get_state", "arguments": {"bench": "photo"}},
            {"name": "set_layer", "arguments": {"bench": "sound"}},
            {"name": "set_layer", "arguments": {"bench": "design"}},
            {"name": "no_such_tool", "arguments": {}},
        ])
        self.assertEqual(got["server"]["name"], "talvenoro")
        self.assertEqual(got["server"]["version"], "0.7.0")
        self.assertEqual(got["server"]["websiteUrl"], "http://127.0.0.1:%d" % w.ARGS.port)
        self.assertTrue(got["server"]["icons"][0]["src"].startswith("data:image/png;base64,iVBOR"))
        self.assertEqual(got["capabilities"], {"tools": {"listChanged": False}})
        self.assertEqual(len(got["instructions"]), 314)
        self.assertEqual([t["name"] for t in got["tools"]], ["get_state", "set_layer"])
        self.assertEqual(got["tools"][0]["inputSchema"], TOOLS[0]["inputSchema"])
        self.assertEqual(got["tools"][0]["icons"], got["server"]["icons"])
        self.assertEqual(got["results"][0], {"content": [{"type": "text", "text": '{"bench":"photo","layers":3}'}],
                                             "isError": False})
        self.assertEqual(got["results"][1], {"content": [{"type": "text", "text": "no bench named sound"}],
                                             "isError": True})
        self.assertEqual(got["results"][2]["content"][0]["text"], "done")
        self.assertEqual(got["results"][3]["error"]["code"], -32602)
        self.assertIn("Unknown tool: no_such_tool", got["results"][3]["error"]["message"])

        calls = self.site.run(self.page, "return mcpCalls;")
        self.assertEqual(calls, [
            {"args": {"bench": "photo"}, "id": 1, "name": "get_state", "t": "call"},
            {"args": {"bench": "sound"}, "id": 2, "name": "set_layer", "t": "call"},
            {"args": {"bench": "design"}, "id": 3, "name": "set_layer", "t": "call"},
        ])

        self.assertIsNone(self.site.run(self.page, "return await window.__TALVENORO__.invoke('mcp_stop', {});"))
        deadline = time.monotonic() + w.STUCK
        while listening(port) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(listening(port), "the port still listens after mcp_stop")
        # The freed port can serve a new server.
        again = self.site.run(self.page, "return await window.__TALVENORO__.invoke('mcp_start', "
                                         "{tools: [], port: %d});" % port)
        self.assertEqual(again, port)
        self.assertEqual(sdk_client(port, [])["tools"], [])
        self.site.run(self.page, "await window.__TALVENORO__.invoke('mcp_stop', {});")


if __name__ == "__main__":
    args, rest = w.suite_args("--npm")
    NPM_DIR = args.npm  # the folder with client.mjs and the SDK installed
    w.run_suite(rest)
