#!/usr/bin/env node
// The assistant bundle's stdio server: how long from its start to its first answer, how long
// one forwarded tool call takes against a stand-in app, and how much memory it holds.
//   node bench/bundle_bench.js [--runs N]
'use strict';
const http = require('node:http');
const os = require('node:os');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const SERVER = path.join(__dirname, '..', 'bundle', 'server', 'index.js');
const at = process.argv.indexOf('--runs');
const RUNS = at > 0 ? Number(process.argv[at + 1]) : 20;

// An app that answers at once: ping, tools/list (empty) and tools/call.
function standInApp() {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const m = JSON.parse(Buffer.concat(chunks));
      const result = m.method === 'tools/list' ? { tools: [] }
        : m.method === 'tools/call' ? { content: [{ text: 'done', type: 'text' }], isError: false } : {};
      res.end(JSON.stringify({ id: m.id, jsonrpc: '2.0', result }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function rssKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

async function once(port, home) {
  const started = process.hrtime.bigint();
  const child = spawn(process.execPath, [SERVER], {
    env: { ...process.env, HOME: home, TALVENORO_PORT: String(port) },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const answers = [];
  let rest = '';
  let wake = null;
  child.stdout.on('data', (d) => {
    rest += d;
    let nl;
    while ((nl = rest.indexOf('\n')) >= 0) {
      answers.push({ at: process.hrtime.bigint(), message: JSON.parse(rest.slice(0, nl)) });
      rest = rest.slice(nl + 1);
      if (wake) wake();
    }
  });
  const answer = (id) => new Promise((resolve) => {
    const look = () => {
      const found = answers.find((a) => a.message.id === id);
      if (found) { wake = null; resolve(found); } else wake = look;
    };
    look();
  });
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {} }) + '\n');
  const first = await answer(1);
  const callSent = process.hrtime.bigint();
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'x' } }) + '\n');
  const call = await answer(2);
  const rss = rssKiB(child.pid);
  child.stdin.end();
  await new Promise((resolve) => child.on('exit', resolve));
  return { startMs: Number(first.at - started) / 1e6, callMs: Number(call.at - callSent) / 1e6, rss };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

(async () => {
  const app = await standInApp();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'talvenoro-bench-'));
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await once(app.address().port, home));
  app.close();
  fs.rmSync(home, { recursive: true, force: true });
  const show = (name, key, unit, digits) => {
    const xs = runs.map((r) => r[key]);
    console.log(`${name}: median ${median(xs).toFixed(digits)} ${unit}, min ${Math.min(...xs).toFixed(digits)}, ` +
      `max ${Math.max(...xs).toFixed(digits)}`);
  };
  console.log(`bundle server, node ${process.version}, ${RUNS} runs`);
  show('start to first answer (initialize)', 'startMs', 'ms', 1);
  show('tools/call round trip (ping + call to the app)', 'callMs', 'ms', 2);
  show('resident memory after a call', 'rss', 'KiB', 0);
})();
