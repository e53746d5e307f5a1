// Helpers for the bundle server's tests: a stand-in for the app's loopback server, the
// server program as a child on pipes, and a stand-in for the program that opens the app.
'use strict';
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const BUNDLE = path.join(ROOT, 'bundle');
const RUN_SERVER = path.join(__dirname, 'run_server.js');
const FAKE_OPEN = path.join(__dirname, 'fake_open.js');
// How long one step may take before a test is declared stuck; never a speed claim.
const STUCK_MS = 15000;

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'talvenoro-bundle-'));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The app's server as far as the bundle sees it: POST /mcp with one JSON-RPC request.
// answer(message, request) gives {status, body} or a plain result object; null never answers.
class StubApp {
  constructor(answer) {
    this.answer = answer || StubApp.standard({});
    this.requests = [];
    this.server = http.createServer((req, res) => this.serve(req, res));
    this.held = [];
  }

  // Answers ping, tools/list (the given tools) and tools/call (an echo of the call).
  static standard({ tools = [], call }) {
    return (message) => {
      if (message.method === 'ping') return { result: {} };
      if (message.method === 'tools/list') return { result: { tools } };
      if (message.method === 'tools/call') {
        if (call) return call(message);
        return { result: { content: [{ text: 'did ' + JSON.stringify(message.params), type: 'text' }], isError: false } };
      }
      return { error: { code: -32601, message: 'Method not found: ' + message.method } };
    };
  }

  serve(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const entry = { method: req.method, url: req.url, headers: req.headers, text, message: JSON.parse(text) };
      this.requests.push(entry);
      const reply = this.answer(entry.message, entry);
      if (reply === null) {
        this.held.push(res);
        return;
      }
      if (reply.status !== undefined) {
        res.writeHead(reply.status, reply.body ? { 'content-type': 'text/plain' } : {});
        res.end(reply.body || '');
        return;
      }
      const body = JSON.stringify({ id: entry.message.id, jsonrpc: '2.0', ...reply });
      res.writeHead(200, { 'content-type': 'application/json', connection: 'close' });
      res.end(body);
    });
  }

  listen(port) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port || 0, '127.0.0.1', () => {
        this.port = this.server.address().port;
        resolve(this.port);
      });
    });
  }

  methods() {
    return this.requests.map((r) => r.message.method);
  }

  close() {
    for (const res of this.held) res.destroy();
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

// The server program on pipes. options go to run_server.js (open, limits); env is added.
class ServerChild {
  constructor({ home, port, options = {}, env = {} }) {
    this.home = home || tempDir();
    const childEnv = { ...process.env, HOME: this.home, ...env };
    if (port !== undefined) childEnv.TALVENORO_PORT = String(port);
    this.child = spawn(process.execPath, [RUN_SERVER, JSON.stringify(options)], {
      env: childEnv,
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.messages = [];
    this.waiters = [];
    let rest = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (data) => {
      rest += data;
      let at;
      while ((at = rest.indexOf('\n')) >= 0) {
        const line = rest.slice(0, at);
        rest = rest.slice(at + 1);
        this.messages.push(JSON.parse(line));
        this.wake();
      }
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
  }

  get saved() {
    return path.join(this.home, 'Library', 'Caches', 'Talvenoro', 'claude-tools.json');
  }

  write(text) {
    this.child.stdin.write(text + '\n');
  }

  send(message) {
    this.write(JSON.stringify(message));
  }

  request(id, method, params) {
    const message = { jsonrpc: '2.0', id, method };
    if (params !== undefined) message.params = params;
    this.send(message);
    return this.answer(id);
  }

  wake() {
    this.waiters = this.waiters.filter((w) => !w());
  }

  // The first message that passes the test, waiting for it.
  next(test, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('stuck waiting for ' + what)), STUCK_MS);
      const check = () => {
        const found = this.messages.find(test);
        if (!found) return false;
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  answer(id) {
    return this.next((m) => m.id === id && ('result' in m || 'error' in m), 'the answer to ' + id);
  }

  async end() {
    this.child.stdin.end();
    const ended = await this.exited;
    assert.deepStrictEqual(ended, { code: 0, signal: null });
  }

  kill() {
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
  }
}

// A stand-in for the program that opens the app: logs each start; fails with status 1
// when told to; starts the program launch names, if any.
function openStandIn(log, { fail = false, launch = [] } = {}) {
  return [process.execPath, FAKE_OPEN, log, fail ? '1' : '0', ...launch];
}

function openCount(log) {
  return fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).length : 0;
}

// Resolves once test() holds.
function until(test, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      if (test()) return resolve();
      if (Date.now() - started > STUCK_MS) return reject(new Error('stuck waiting for ' + what));
      setTimeout(tick, 5);
    };
    tick();
  });
}

// Resolves once the stand-in has run n times.
function waitForOpen(log, n = 1) {
  return until(() => openCount(log) >= n, 'the app to be opened');
}

module.exports = { BUNDLE, ROOT, StubApp, ServerChild, freePort, tempDir, openStandIn, openCount, waitForOpen, until };
