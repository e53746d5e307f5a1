// The bundle's stdio server against a stand-in of the app's loopback server.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test, describe, after } = require('node:test');

const { BUNDLE, StubApp, ServerChild, freePort, tempDir, openStandIn, openCount, waitForOpen, until } = require('./harness');
const { portFrom } = require(path.join(BUNDLE, 'server', 'index.js'));

const BUNDLED = JSON.parse(fs.readFileSync(path.join(BUNDLE, 'server', 'tools.json'), 'utf8'));
const CONNECTION_OFF =
  'error: Talvenoro is open but its connection is off. Log in if it asks, then switch on Talvenoro server under Tools, Connections';
// Opening schedule short enough for a test; the product waits 45 x 1 s.
const QUICK = { tries: 3, waitMs: 20, settleMs: 10 };

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

async function stub(answer, port) {
  const app = new StubApp(answer);
  await app.listen(port);
  cleanups.push(() => app.close());
  return app;
}

function server(args) {
  const s = new ServerChild(args);
  cleanups.push(() => s.kill());
  return s;
}

const errorResult = (text) => ({ content: [{ type: 'text', text }], isError: true });

describe('answered by the program itself', () => {
  test('initialize offers its three versions, the icon and the instructions', async () => {
    const s = server({ port: await freePort() });
    const cases = [
      [{ protocolVersion: '2025-11-25' }, '2025-06-18'],
      [{ protocolVersion: '2025-03-26' }, '2025-03-26'],
      [{ protocolVersion: '2024-11-05' }, '2024-11-05'],
      [{ protocolVersion: 20250618 }, '2025-06-18'],
      [undefined, '2025-06-18'],
    ];
    const icon = fs.readFileSync(path.join(BUNDLE, 'icon.png')).toString('base64');
    for (const [i, [params, version]] of cases.entries()) {
      const answer = await s.request(i + 1, 'initialize', params);
      assert.strictEqual(answer.result.protocolVersion, version, JSON.stringify(params));
      assert.deepStrictEqual(Object.keys(answer), ['jsonrpc', 'id', 'result']);
      assert.deepStrictEqual(answer.result.capabilities, { tools: { listChanged: true } });
      assert.deepStrictEqual(answer.result.serverInfo, {
        name: 'talvenoro', title: 'Talvenoro', version: '1.0.1',
        icons: [{ src: 'data:image/png;base64,' + icon, mimeType: 'image/png', sizes: ['512x512'] }],
      });
      assert.match(answer.result.instructions, /^Controls the Talvenoro app, .* Talvenoro opens by itself at the first tool call\. /);
    }
    await s.end();
  });

  test('ping, unknown methods, notifications, responses and lines that are not JSON', async () => {
    const app = await stub();
    const s = server({ port: app.port });
    s.write('this is not json');
    s.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    s.send({ jsonrpc: '2.0', id: null, method: 'ping' });
    s.send({ jsonrpc: '2.0', id: 5, result: {} });
    s.send({ jsonrpc: '2.0', id: 6, method: '' });
    s.write('null');
    assert.deepStrictEqual(await s.request('a', 'ping'), { jsonrpc: '2.0', id: 'a', result: {} });
    assert.deepStrictEqual(await s.request(2, 'resources/list', {}), {
      jsonrpc: '2.0', id: 2, error: { code: -32601, message: 'Method not found: resources/list' },
    });
    assert.deepStrictEqual(await s.request(3, 'toString'), {
      jsonrpc: '2.0', id: 3, error: { code: -32601, message: 'Method not found: toString' },
    });
    await s.end();
    assert.deepStrictEqual(s.messages.map((m) => m.id), ['a', 2, 3]);
    assert.deepStrictEqual(app.requests, [], 'none of these asks the app');
  });

  test('the program exits with status 0 when its input closes, calls still waiting', async () => {
    const app = await stub(() => null);
    const s = server({ port: app.port });
    s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'get_state' } });
    await until(() => app.requests.length > 0, 'the call to reach the app');
    await s.end();
    assert.deepStrictEqual(s.messages, []);
  });
});

describe('the tool list', () => {
  test('with the app closed: the bundled list at once, without opening the app', async () => {
    const log = path.join(tempDir(), 'open.log');
    const s = server({ port: await freePort(), options: { open: openStandIn(log) } });
    const answer = await s.request(1, 'tools/list', {});
    assert.deepStrictEqual(answer.result.tools, BUNDLED);
    assert.strictEqual(answer.result.tools.length, 19);
    assert.strictEqual(openCount(log), 0);
    assert.ok(!fs.existsSync(s.saved));
    await s.end();
  });

  test('with the app closed: a saved list wins over the bundled one; a bad or empty one does not', async () => {
    const saved = [{ name: 'saved_tool', description: 'from an earlier run', inputSchema: { type: 'object' } }];
    for (const [content, expected] of [
      [JSON.stringify(saved), saved],
      ['[]', BUNDLED],
      ['{"tools": []}', BUNDLED],
      ['[{"name": "cut', BUNDLED],
    ]) {
      const home = tempDir();
      const file = path.join(home, 'Library', 'Caches', 'Talvenoro', 'claude-tools.json');
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, content);
      const s = server({ home, port: await freePort() });
      assert.deepStrictEqual((await s.request(1, 'tools/list')).result.tools, expected, content);
      await s.end();
    }
  });

  test('the app\'s list replaces the current one without its icons, is saved and told about only at an opening', async () => {
    const appTools = [
      { name: 'get_state', description: 'now', inputSchema: { type: 'object' }, icons: [{ src: 'x' }] },
      'not an object',
    ];
    const app = await stub(StubApp.standard({ tools: appTools }));
    const s = server({ port: app.port });
    const answer = await s.request(1, 'tools/list', {});
    const expected = [{ name: 'get_state', description: 'now', inputSchema: { type: 'object' } }, 'not an object'];
    assert.deepStrictEqual(answer.result.tools, expected);
    assert.strictEqual(fs.readFileSync(s.saved, 'utf8'), JSON.stringify(expected));
    const request = app.requests[0];
    assert.strictEqual(request.text, '{"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}}');
    assert.strictEqual(request.url, '/mcp');
    assert.strictEqual(request.method, 'POST');
    assert.strictEqual(request.headers['content-type'], 'application/json');
    assert.strictEqual(request.headers['content-length'], String(Buffer.byteLength(request.text)));
    assert.strictEqual(request.headers.host, '127.0.0.1:' + app.port);
    assert.strictEqual(request.headers.origin, undefined);
    await s.end();
    assert.ok(!s.messages.some((m) => m.method), 'a tools/list refresh sends no notification');
  });

  test('an empty list from the app leaves the current one', async () => {
    const app = await stub(StubApp.standard({ tools: [] }));
    const s = server({ port: app.port });
    assert.deepStrictEqual((await s.request(1, 'tools/list')).result.tools, BUNDLED);
    assert.ok(!fs.existsSync(s.saved));
    await s.end();
  });
});

describe('tool calls', () => {
  test('a call is forwarded once the app answers its ping, and its result comes back unchanged', async () => {
    const result = { content: [{ text: 'state of file', type: 'text' }], isError: false, extra: [1] };
    const app = await stub(StubApp.standard({ call: () => ({ result }) }));
    const log = path.join(tempDir(), 'open.log');
    const s = server({ port: app.port, options: { open: openStandIn(log) } });
    const answer = await s.request(7, 'tools/call', { name: 'get_state', arguments: { module: 'file' } });
    assert.deepStrictEqual(answer, { jsonrpc: '2.0', id: 7, result });
    await s.request(8, 'tools/call', { name: 'three_clear' });
    assert.deepStrictEqual(app.methods(), ['ping', 'tools/call', 'ping', 'tools/call']);
    assert.deepStrictEqual(app.requests[1].message.params, { name: 'get_state', arguments: { module: 'file' } });
    assert.deepStrictEqual(app.requests[3].message.params, { name: 'three_clear', arguments: {} });
    assert.strictEqual(openCount(log), 0, 'an app that is up is not opened');
    await s.end();
  });

  test('the app\'s failures become error results', async () => {
    const cases = [
      ['a JSON-RPC error', () => ({ error: { code: -32602, message: 'Unknown tool: nope' } }), 'error: Unknown tool: nope'],
      ['an empty 202', () => ({ status: 202 }), 'error: Talvenoro gave an answer that could not be read'],
      ['a 403 text', () => ({ status: 403, body: 'Forbidden origin' }), 'error: Talvenoro gave an answer that could not be read'],
      ['a JSON value that is no answer', () => ({ status: 200, body: '42' }), 'error: Talvenoro gave an answer that could not be read'],
    ];
    for (const [what, call, text] of cases) {
      const app = await stub(StubApp.standard({ call }));
      const s = server({ port: app.port });
      const answer = await s.request(1, 'tools/call', { name: 'get_state', arguments: {} });
      assert.deepStrictEqual(answer.result, errorResult(text), what);
      await s.end();
    }
  });

  test('an app that goes quiet during a call runs into the call\'s limit', async () => {
    const app = await stub(StubApp.standard({ call: () => null }));
    const s = server({ port: app.port, options: { limits: { callMs: 100 } } });
    const slow = s.request(1, 'tools/call', { name: 'get_state' });
    // Other lines are answered meanwhile.
    assert.deepStrictEqual((await s.request(2, 'ping')).result, {});
    assert.deepStrictEqual((await slow).result, errorResult('error: Talvenoro did not answer in time'));
    assert.deepStrictEqual(s.messages.map((m) => m.id), [2, 1]);
    await s.end();
  });

  test('an app that is not installed', async () => {
    const log = path.join(tempDir(), 'open.log');
    const s = server({ port: await freePort(), options: { open: openStandIn(log, { fail: true }), limits: QUICK } });
    const answer = await s.request(1, 'tools/call', { name: 'get_state' });
    assert.deepStrictEqual(answer.result, errorResult('error: The Talvenoro app is not installed on this Mac'));
    assert.strictEqual(openCount(log), 1);
    await s.end();
  });

  test('an app that never comes up ends with the connection-off text after the schedule', async () => {
    const log = path.join(tempDir(), 'open.log');
    const s = server({ port: await freePort(), options: { open: openStandIn(log), limits: QUICK } });
    const answer = await s.request(1, 'tools/call', { name: 'get_state' });
    assert.deepStrictEqual(answer.result, errorResult(CONNECTION_OFF));
    assert.strictEqual(openCount(log), 1);
    await s.end();
  });

  test('two calls while the app is closed share one opening; a changed list is told once', async () => {
    const port = await freePort();
    const log = path.join(tempDir(), 'open.log');
    const appTools = [{ name: 'fresh', description: 'd', inputSchema: { type: 'object' }, icons: [] }];
    const s = server({ port, options: { open: openStandIn(log), limits: { ...QUICK, tries: 200 } } });
    const first = s.request(1, 'tools/call', { name: 'get_state', arguments: { module: 'file' } });
    const second = s.request(2, 'tools/call', { name: 'open_module', arguments: { module: 'video' } });
    await waitForOpen(log);
    const app = await stub(StubApp.standard({ tools: appTools }), port);
    const [a, b] = await Promise.all([first, second]);
    assert.strictEqual(a.result.content[0].text, 'did {"name":"get_state","arguments":{"module":"file"}}');
    assert.strictEqual(b.result.content[0].text, 'did {"name":"open_module","arguments":{"module":"video"}}');
    assert.strictEqual(openCount(log), 1);
    const told = s.messages.filter((m) => m.method === 'notifications/tools/list_changed');
    assert.deepStrictEqual(told, [{ jsonrpc: '2.0', method: 'notifications/tools/list_changed' }]);
    assert.ok(s.messages.indexOf(told[0]) < s.messages.indexOf(a), 'told before the calls are answered');
    assert.deepStrictEqual(app.methods().filter((m) => m !== 'ping'), ['tools/list', 'tools/call', 'tools/call']);
    assert.strictEqual(fs.readFileSync(s.saved, 'utf8'), JSON.stringify([{ name: 'fresh', description: 'd', inputSchema: { type: 'object' } }]));
    await s.end();
  });

  test('an opening that finds the list it already has tells nothing and writes nothing', async () => {
    const port = await freePort();
    const log = path.join(tempDir(), 'open.log');
    const withIcons = BUNDLED.map((t) => ({ ...t, icons: [{ src: 'data:image/png;base64,AAAA' }] }));
    const s = server({ port, options: { open: openStandIn(log), limits: { ...QUICK, tries: 200 } } });
    const call = s.request(1, 'tools/call', { name: 'three_clear' });
    await waitForOpen(log);
    const app = await stub(StubApp.standard({ tools: withIcons }), port);
    assert.strictEqual((await call).result.isError, false);
    assert.ok(app.methods().includes('tools/list'));
    assert.ok(!s.messages.some((m) => m.method), 'no notification');
    assert.ok(!fs.existsSync(s.saved), 'nothing written');
    await s.end();
  });
});

describe('the port', () => {
  test('TALVENORO_PORT that is not a port reads as 8790', () => {
    const cases = [
      [undefined, 8790], ['', 8790], ['x', 8790], ['0', 8790], ['12abc', 8790], ['-5', 8790],
      ['65536', 8790], ['1.5', 8790], ['9123', 9123], ['65535', 65535], ['1', 1],
    ];
    for (const [text, port] of cases) assert.strictEqual(portFrom(text), port, String(text));
  });

  test('the program asks 127.0.0.1:8790 when TALVENORO_PORT is "x" or "0"', async (t) => {
    const app = new StubApp();
    try {
      await app.listen(8790);
    } catch (error) {
      t.skip('port 8790 is taken on this machine: ' + error.code);
      return;
    }
    cleanups.push(() => app.close());
    for (const text of ['x', '0']) {
      const s = server({ port: text });
      await s.request(1, 'tools/list');
      await s.end();
    }
    assert.deepStrictEqual(app.methods(), ['tools/list', 'tools/list']);
    assert.strictEqual(app.requests[0].headers.host, '127.0.0.1:8790');
  });
});
