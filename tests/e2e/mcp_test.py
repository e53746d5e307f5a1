#!/usr/bin/python3
"""End-to-end: the page in the real window starts the assistant server with its tools and
answers forwarded calls; the official MCP TypeScript SDK's client connects over Streamable
HTTP, initializes, lists the tools and calls them; mcp_stop then frees the port."""
import json
import os
import socket
import subprocess
import time
import urllib.request

import harness as h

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
                           json.dumps(calls)], capture_output=True, text=True, timeout=h.STUCK, cwd=NPM_DIR)
    if done.returncode != 0:
        raise AssertionError("the MCP client failed: " + done.stderr)
    return json.loads(done.stdout)


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


class McpTest(h.LaunchedTest):

    def test_an_sdk_client_lists_and_calls_the_pages_tools(self):
        port = self.site.run(self.page, PAGE % json.dumps(TOOLS))
        self.assertIsInstance(port, int)
        self.assertGreater(port, 0, "port 0 is read back from the listener")
        # A second start while running answers the same port.
        self.assertEqual(self.site.run(self.page, "return await window.__TALVENORO__.invoke('mcp_start', "
                                                  "{tools: %s, port: 0});" % json.dumps(TOOLS)), port)

        with urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=h.STUCK) as r:
            self.assertTrue(r.read().decode().endswith("Connect an MCP client to http://127.0.0.1:%d/mcp" % port))

        got = sdk_client(port, [
            {"name": "get_state", "arguments": {"bench": "photo"}},
            {"name": "set_layer", "arguments": {"bench": "sound"}},
            {"name": "set_layer", "arguments": {"bench": "design"}},
            {"name": "no_such_tool", "arguments": {}},
        ])
        self.assertEqual(got["server"]["name"], "talvenoro")
        self.assertEqual(got["server"]["version"], "0.7.0")
        self.assertEqual(got["server"]["websiteUrl"], "http://127.0.0.1:%d" % h.ARGS.port)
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
        deadline = time.monotonic() + h.STUCK
        while listening(port) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(listening(port), "the port still listens after mcp_stop")
        # The freed port can serve a new server.
        again = self.site.run(self.page, "return await window.__TALVENORO__.invoke('mcp_start', "
                                         "{tools: [], port: %d});" % port)
        self.assertEqual(again, port)
        self.assertEqual(sdk_client(port, [])["tools"], [])
        self.site.run(self.page, "await window.__TALVENORO__.invoke('mcp_stop', {});")

    def test_hostile_bodies_are_refused_and_answers_keep_what_was_sent(self):
        # The page answers with half an emoji, as JavaScript slices it.
        port = self.site.run(self.page, r"""
var T = window.__TALVENORO__;
window.talvenoroMcp = function (c) {
  T.invoke('mcp_reply', {id: c.id, text: 'smile \ud83d\ude00'.slice(0, 7) + '|' + c.args.s, isError: false});
};
return await T.invoke('mcp_start', {tools: [{name: 'say'}], port: 0});
""")
        ping = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
        pong = b'{"id":1,"jsonrpc":"2.0","result":{}}'
        # 35,000 nested arrays in a 70 KB body: a parse error, and the server stays up.
        deep = (b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":' + b"[" * 35000 + b"]" * 35000 + b"}}")
        status, body = raw_post(port, deep)
        self.assertEqual(status, b"HTTP/1.1 400 Bad Request")
        self.assertEqual(body, b'{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}')
        self.assertEqual(raw_post(port, ping), (b"HTTP/1.1 200 OK", pong))
        # Ids go back with the text they were sent with.
        for id_text in [b"123456789012345678901234567890", b"-0", b"1.50", b'"\u0041"']:
            self.assertEqual(raw_post(port, b'{"jsonrpc":"2.0","id":' + id_text + b',"method":"ping"}'),
                             (b"HTTP/1.1 200 OK", b'{"id":' + id_text + b',"jsonrpc":"2.0","result":{}}'))
        # A lone surrogate from the assistant and from the page each arrive as U+FFFD.
        status, body = raw_post(port, b'{"jsonrpc":"2.0","id":2,"method":"tools/call",'
                                      b'"params":{"name":"say","arguments":{"s":"\udc00"}}}')
        self.assertEqual(status, b"HTTP/1.1 200 OK")
        self.assertEqual(json.loads(body)["result"], {
            "content": [{"type": "text", "text": "smile \ufffd|\ufffd"}], "isError": False})
        self.site.run(self.page, "await window.__TALVENORO__.invoke('mcp_stop', {});")


def raw_post(port, body):
    """The status line and body of one POST /mcp written as raw bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=h.STUCK) as c:
        c.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        raw = b""
        while True:
            got = c.recv(65536)
            if not got:
                break
            raw += got
    head, _, rest = raw.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0], rest


if __name__ == "__main__":
    args, rest = h.suite_args("--npm")
    NPM_DIR = args.npm  # the folder with client.mjs and the SDK installed
    h.run_suite(rest)
