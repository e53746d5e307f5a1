// The bundle's stdio server against the app's real assistant server (started through the
// dispatcher over the fake shell, whose page answers every forwarded call).
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { test, describe, after } = require('node:test');

const { ServerChild, freePort, tempDir, openStandIn, openCount, waitForOpen, until } = require('./harness');

const HOST = process.env.TALVENORO_MCP_HOST;
const PAGE_TOOLS = [
  { name: 'get_state', description: 'the page\'s own', inputSchema: { type: 'object' } },
  { name: 'fail', description: 'always fails', inputSchema: { type: 'object' } },
];

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

// The command line that starts the app on the port; its pid lands in a file for the clean-up.
function hostCommand(port) {
  const pidFile = path.join(tempDir(), 'host.pid');
  cleanups.push(() => {
    try {
      process.kill(Number(fs.readFileSync(pidFile, 'utf8')), 'SIGKILL');
    } catch {
      // Never started, or gone already.
    }
  });
  return { launch: [HOST, String(port), JSON.stringify(PAGE_TOOLS), pidFile], pidFile };
}

function server(args) {
  const s = new ServerChild(args);
  cleanups.push(() => s.kill());
  return s;
}

describe('with the real app server', { skip: HOST ? false : 'TALVENORO_MCP_HOST names no host program' }, () => {
  test('a call while the app is closed opens it, shares the opening and is forwarded to the page', async () => {
    const port = await freePort();
    const log = path.join(tempDir(), 'open.log');
    const { launch } = hostCommand(port);
    const s = server({ port, options: { open: openStandIn(log, { launch }), limits: { tries: 400, waitMs: 25, settleMs: 10 } } });

    // With the app closed the list is the bundled one, at once and without opening the app.
    const closed = await s.request(1, 'tools/list');
    assert.strictEqual(closed.result.tools.length, 19);
    assert.strictEqual(openCount(log), 0);

    const first = s.request(2, 'tools/call', { name: 'get_state', arguments: { module: 'file' } });
    const second = s.request(3, 'tools/call', { name: 'get_state' });
    const [a, b] = await Promise.all([first, second]);
    assert.deepStrictEqual(a.result, { content: [{ text: 'ran get_state {"module":"file"}', type: 'text' }], isError: false });
    assert.deepStrictEqual(b.result, { content: [{ text: 'ran get_state {}', type: 'text' }], isError: false });
    assert.strictEqual(openCount(log), 1, 'one opening for both calls');

    // The page's list replaced the bundled one, without the icons the app adds, and was told.
    const told = s.messages.filter((m) => m.method === 'notifications/tools/list_changed');
    assert.strictEqual(told.length, 1);
    assert.deepStrictEqual(JSON.parse(fs.readFileSync(s.saved, 'utf8')), PAGE_TOOLS);
    const open = await s.request(4, 'tools/list');
    assert.deepStrictEqual(open.result.tools, PAGE_TOOLS);
    assert.strictEqual(s.messages.filter((m) => m.method).length, 1, 'an unchanged list is not told again');
    await s.end();
  });

  test('the page\'s errors and the app\'s own come back as error results; ping needs no app', async () => {
    const port = await freePort();
    const { launch, pidFile } = hostCommand(port);
    const log = path.join(tempDir(), 'open.log');
    const s = server({ port, options: { open: openStandIn(log, { launch }), limits: { tries: 400, waitMs: 25, settleMs: 10 } } });
    assert.deepStrictEqual((await s.request(1, 'ping')).result, {});
    const failed = await s.request(2, 'tools/call', { name: 'fail', arguments: [1, 2] });
    assert.deepStrictEqual(failed.result, { content: [{ text: 'ran fail [1,2]', type: 'text' }], isError: true });
    const unknown = await s.request(3, 'tools/call', { name: 'no_such_tool' });
    assert.deepStrictEqual(unknown.result, { content: [{ type: 'text', text: 'error: Unknown tool: no_such_tool' }], isError: true });
    await until(() => fs.existsSync(pidFile), 'the host to write its pid');
    assert.strictEqual(openCount(log), 1);
    await s.end();
  });
});
