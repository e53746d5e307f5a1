#!/usr/bin/env node
// Talvenoro's MCP server for the Claude desktop application. It speaks MCP over standard
// input and output and forwards tool calls to the app's loopback server, opening the app in
// the background when it is not running. Node 18 or newer, no dependencies.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { execFile } = require('child_process');

const APP = 'app.talvenoro.desktop';
const DEFAULT_PORT = 8790;
const VERSIONS = ['2025-06-18', '2025-03-26', '2024-11-05'];
const SAVED = path.join(os.homedir(), 'Library', 'Caches', 'Talvenoro', 'claude-tools.json');
const BUNDLED_TOOLS = path.join(__dirname, 'tools.json');
const ICON = path.join(__dirname, '..', 'icon.png');

const INSTRUCTIONS =
  'Controls the Talvenoro app, a creative suite with an artboard file (design) whose layers can be vector, ' +
  'photo, 3D, video or motion, each with its own bench: design, photo, three, video and motion. Talvenoro ' +
  'opens by itself at the first tool call. Call get_state on a bench before changing it. Changes appear ' +
  'live in the app and each bench has its own undo.';

const UNREADABLE = 'Talvenoro gave an answer that could not be read';
const TOO_SLOW = 'Talvenoro did not answer in time';
const NOT_INSTALLED = 'The Talvenoro app is not installed on this Mac';
const CONNECTION_OFF =
  'Talvenoro is open but its connection is off. Log in if it asks, then switch on Talvenoro server ' +
  'under Tools, Connections';

// Product timings; a test may shorten them.
const LIMITS = {
  pingMs: 3000, // one ping of the app
  listMs: 5000, // one tools/list of the app
  callMs: 70000, // one tools/call: longer than the app's own 60 s wait for its page
  tries: 45, // pings after opening the app
  waitMs: 1000, // before each of those pings
  settleMs: 1500, // after the first ping that answers, before the list is refreshed
};

// A TCP port from the environment's text; 8790 for anything that is not one.
function portFrom(text) {
  if (typeof text !== 'string' || !/^[0-9]+$/.test(text)) return DEFAULT_PORT;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : DEFAULT_PORT;
}

class Failure extends Error {
  constructor(message, code) {
    super(message);
    if (code !== undefined) this.code = code;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function readJsonArray(file) {
  try {
    const value = JSON.parse(fs.readFileSync(file, 'utf8'));
    return Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function withoutIcons(tool) {
  if (tool === null || typeof tool !== 'object' || Array.isArray(tool)) return tool;
  const { icons, ...rest } = tool; // eslint-disable-line no-unused-vars
  return rest;
}

// Everything one run of the server holds. Options, for tests: open (the program and
// arguments that open the app) and limits (shorter waits).
function createServer(options = {}) {
  const port = portFrom(process.env.TALVENORO_PORT);
  const openApp = options.open || ['/usr/bin/open', '-g', '-b', APP];
  const limits = { ...LIMITS, ...(options.limits || {}) };
  const saved = SAVED;
  const output = process.stdout;

  const savedTools = readJsonArray(saved);
  let tools = savedTools && savedTools.length > 0 ? savedTools : readJsonArray(BUNDLED_TOOLS) || [];
  let opening = null;

  const send = (message) => output.write(JSON.stringify(message) + '\n');

  // One JSON-RPC call to the app; gives its result or fails with its error's message.
  function ask(method, params, limitMs) {
    const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method, params });
    return new Promise((resolve, reject) => {
      const request = http.request(
        {
          host: '127.0.0.1',
          port,
          path: '/mcp',
          method: 'POST',
          agent: false,
          headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) },
        },
        (response) => {
          const chunks = [];
          response.on('data', (chunk) => chunks.push(chunk));
          response.on('error', (error) => reject(new Failure(error.message)));
          response.on('end', () => {
            let answer;
            try {
              answer = JSON.parse(Buffer.concat(chunks).toString('utf8'));
            } catch {
              reject(new Failure(UNREADABLE));
              return;
            }
            if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) {
              reject(new Failure(UNREADABLE));
            } else if (answer.error !== undefined && answer.error !== null) {
              const message = answer.error && answer.error.message;
              reject(new Failure(typeof message === 'string' ? message : UNREADABLE));
            } else if (!('result' in answer)) {
              reject(new Failure(UNREADABLE));
            } else {
              resolve(answer.result);
            }
          });
        },
      );
      request.setTimeout(limitMs, () => request.destroy(new Failure(TOO_SLOW)));
      request.on('error', (error) => reject(error instanceof Failure ? error : new Failure(error.message)));
      request.end(body);
    });
  }

  // Takes the app's list when it differs from the current one; tells the client if asked.
  async function refresh(tell) {
    const result = await ask('tools/list', {}, limits.listMs);
    const fresh = result && Array.isArray(result.tools) ? result.tools.map(withoutIcons) : [];
    if (fresh.length === 0) return;
    const text = JSON.stringify(fresh);
    if (text === JSON.stringify(tools)) return;
    tools = fresh;
    try {
      fs.mkdirSync(path.dirname(saved), { recursive: true });
      fs.writeFileSync(saved, text);
    } catch {
      // The cache only spares a later start the bundled list.
    }
    if (tell) send({ jsonrpc: '2.0', method: 'notifications/tools/list_changed' });
  }

  function startApp() {
    return new Promise((resolve, reject) => {
      execFile(openApp[0], openApp.slice(1), (error) => (error ? reject(new Failure(NOT_INSTALLED)) : resolve()));
    });
  }

  async function reach() {
    try {
      await ask('ping', {}, limits.pingMs);
      return;
    } catch {
      // Not up: open it.
    }
    await startApp();
    for (let i = 0; i < limits.tries; i++) {
      await sleep(limits.waitMs);
      try {
        await ask('ping', {}, limits.pingMs);
      } catch {
        continue;
      }
      await sleep(limits.settleMs);
      await refresh(true).catch(() => {});
      return;
    }
    throw new Failure(CONNECTION_OFF);
  }

  // Calls that come while the app is being reached wait for that same attempt.
  function ready() {
    if (!opening) opening = reach().finally(() => (opening = null));
    return opening;
  }

  function initialize(p) {
    const serverInfo = { name: 'talvenoro', title: 'Talvenoro', version: '1.0.1' };
    try {
      const icon = fs.readFileSync(ICON).toString('base64');
      serverInfo.icons = [{ src: 'data:image/png;base64,' + icon, mimeType: 'image/png', sizes: ['512x512'] }];
    } catch {
      // Shown without an icon.
    }
    return {
      protocolVersion: VERSIONS.includes(p.protocolVersion) ? p.protocolVersion : VERSIONS[0],
      capabilities: { tools: { listChanged: true } },
      serverInfo,
      instructions: INSTRUCTIONS,
    };
  }

  async function callTool(p) {
    try {
      await ready();
      return await ask(
        'tools/call',
        { name: p.name, arguments: p.arguments === undefined ? {} : p.arguments },
        limits.callMs,
      );
    } catch (error) {
      return { content: [{ type: 'text', text: 'error: ' + error.message }], isError: true };
    }
  }

  const METHODS = {
    initialize: async (p) => initialize(p),
    ping: async () => ({}),
    'tools/list': async () => {
      await refresh(false).catch(() => {});
      return { tools };
    },
    'tools/call': callTool,
  };

  async function handleLine(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object') return;
    const { id, method } = message;
    // Notifications and responses get no answer.
    if (id === null || id === undefined || method === undefined || method === null || method === '') return;
    const p = message.params !== null && typeof message.params === 'object' ? message.params : {};
    try {
      const run = Object.prototype.hasOwnProperty.call(METHODS, method) ? METHODS[method] : null;
      if (!run) throw new Failure('Method not found: ' + method, -32601);
      const result = await run(p);
      send({ jsonrpc: '2.0', id, result });
    } catch (error) {
      const code = Number.isInteger(error.code) ? error.code : -32603;
      send({ jsonrpc: '2.0', id, error: { code, message: String(error.message) } });
    }
  }

  return { handleLine };
}

// Reads one message per line, each handled as it comes; ends when the input closes.
function main(options = {}) {
  const server = createServer(options);
  const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  input.on('line', (line) => {
    server.handleLine(line);
  });
  input.on('close', () => process.exit(0));
  return server;
}

module.exports = { createServer, main, portFrom, LIMITS, VERSIONS, APP, DEFAULT_PORT };

if (require.main === module) main();
