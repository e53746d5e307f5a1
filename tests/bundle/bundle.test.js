// The bundle's files and the zip the build makes of them.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { test } = require('node:test');

const { BUNDLE, ROOT } = require('./harness');
const { manifest, cut } = require(path.join(ROOT, 'scripts', 'make-manifest'));

const ENTRIES = ['manifest.json', 'icon.png', 'server/', 'server/tools.json', 'server/index.js'];
const read = (name) => fs.readFileSync(path.join(BUNDLE, name));
const tools = JSON.parse(read('server/tools.json'));

// The central directory of a zip: each entry's name, method and bytes, in order.
function unzip(bytes) {
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, 'no end of central directory');
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.strictEqual(bytes.readUInt32LE(at), 0x02014b50);
    const method = bytes.readUInt16LE(at + 10);
    const crc = bytes.readUInt32LE(at + 16);
    const packed = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const extra = bytes.readUInt16LE(at + 30);
    const comment = bytes.readUInt16LE(at + 32);
    const local = bytes.readUInt32LE(at + 42);
    const name = bytes.toString('utf8', at + 46, at + 46 + nameLength);
    const dataAt = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const raw = bytes.subarray(dataAt, dataAt + packed);
    const data = method === 8 ? zlib.inflateRawSync(raw) : raw;
    entries.push({ name, method, crc, data });
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

test('the built bundle holds exactly the five entries, in order, files deflated', () => {
  const file = process.env.TALVENORO_BUNDLE_FILE;
  assert.ok(file, 'TALVENORO_BUNDLE_FILE names the built bundle');
  const entries = unzip(fs.readFileSync(file));
  assert.deepStrictEqual(entries.map((e) => e.name), ENTRIES);
  for (const e of entries) {
    if (e.name.endsWith('/')) {
      assert.strictEqual(e.method, 0, e.name);
      assert.strictEqual(e.data.length, 0);
    } else {
      assert.strictEqual(e.method, 8, e.name + ' is deflated');
      assert.ok(e.data.equals(read(e.name)), e.name + ' holds the source file');
      assert.strictEqual(e.crc, zlib.crc32 ? zlib.crc32(e.data) : e.crc);
    }
  }
  const carried = JSON.parse(entries[0].data);
  assert.deepStrictEqual(Object.keys(carried), [
    'manifest_version', 'name', 'display_name', 'version', 'description', 'long_description', 'author',
    'icon', 'server', 'tools', 'tools_generated', 'compatibility',
  ]);
});

test('the manifest is the one made from the tool list, two-space indented', () => {
  const origin = process.env.TALVENORO_REMOTE_ORIGIN || 'https://app.talvenoro.com';
  assert.strictEqual(read('manifest.json').toString('utf8'), JSON.stringify(manifest(tools), null, 2) + '\n');
  const m = JSON.parse(read('manifest.json'));
  assert.strictEqual(m.manifest_version, '0.3');
  assert.strictEqual(m.version, '1.0.1');
  assert.deepStrictEqual(m.author, { name: 'Talvenoro', url: origin.replace(/\/$/, '') });
  assert.deepStrictEqual(m.server, {
    type: 'node', entry_point: 'server/index.js',
    mcp_config: { command: 'node', args: ['${__dirname}/server/index.js'], env: {} },
  });
  assert.deepStrictEqual(m.compatibility, { platforms: ['darwin'], runtimes: { node: '>=18.0.0' } });
  assert.strictEqual(m.tools_generated, true);
  assert.deepStrictEqual(m.tools.map((t) => t.name), tools.map((t) => t.name));
  for (const t of m.tools) assert.deepStrictEqual(Object.keys(t), ['name', 'description']);
});

test('descriptions are cut at 200 characters, the image tool\'s at 206', () => {
  const long = 'x'.repeat(250);
  assert.strictEqual(cut('get_state', long).length, 200);
  assert.strictEqual(cut('editor_place_image', long).length, 206);
  assert.strictEqual(cut('get_state', 'x'.repeat(200)).length, 200);
  assert.strictEqual(cut('get_state', '\u{1F600}'.repeat(201)), '\u{1F600}'.repeat(200), 'characters, not code units');
  const m = JSON.parse(read('manifest.json'));
  const byName = Object.fromEntries(m.tools.map((t) => [t.name, t.description]));
  for (const t of tools) {
    const limit = t.name === 'editor_place_image' ? 206 : 200;
    assert.strictEqual(byName[t.name], t.description.slice(0, limit), t.name);
  }
  assert.ok(tools.some((t) => t.description.length > 200 && t.name !== 'editor_place_image'), 'some are cut');
  assert.ok(tools.find((t) => t.name === 'editor_place_image').description.length > 206);
});

test('the tool list: 19 tools with object schemas, required arguments among their properties', () => {
  const expected = {
    get_state: [['module'], ['module']],
    open_module: [['module'], ['module']],
    web_search: [['query'], ['query']],
    web_open: [['url'], ['url']],
    motion_commands: [['filter'], ['filter']],
    motion_execute: [['command', 'params'], ['command']],
    motion_request: [['method', 'params'], ['method']],
    video_commands: [['filter'], ['filter']],
    video_execute: [['command', 'params'], ['command']],
    video_request: [['method', 'params'], ['method']],
    editor_commands: [['filter'], []],
    editor_execute: [['agent', 'command', 'params'], ['command']],
    editor_pointer: [['agent', 'alt', 'cmd', 'kind', 'shift', 'to', 'x', 'y'], ['kind', 'x', 'y']],
    editor_request: [['agent', 'method', 'params'], ['method']],
    editor_place_image: [['agent', 'image', 'target'], ['image', 'target']],
    three_add: [['objects'], ['objects']],
    three_update: [['name', 'props'], ['name', 'props']],
    three_world: [['bg', 'grid', 'sun'], []],
    three_clear: [[], []],
  };
  assert.deepStrictEqual(tools.map((t) => t.name), Object.keys(expected));
  for (const t of tools) {
    assert.deepStrictEqual(Object.keys(t), ['description', 'inputSchema', 'name']);
    assert.deepStrictEqual(Object.keys(t.inputSchema), ['properties', 'required', 'type']);
    assert.strictEqual(t.inputSchema.type, 'object');
    const [properties, required] = expected[t.name];
    assert.deepStrictEqual(Object.keys(t.inputSchema.properties), properties, t.name);
    assert.deepStrictEqual(t.inputSchema.required, required, t.name);
  }
  const p = (name) => tools.find((t) => t.name === name).inputSchema.properties;
  assert.deepStrictEqual(p('get_state').module.enum, ['file', 'photo', 'vector', 'three', 'video', 'motion']);
  assert.deepStrictEqual(p('editor_pointer').kind.enum, ['click', 'double', 'drag', 'down', 'move', 'up', 'hover']);
  assert.deepStrictEqual(p('editor_pointer').to.items, { type: 'number' });
  const shape = p('three_add').objects.items;
  assert.deepStrictEqual(shape.required, ['shape']);
  assert.deepStrictEqual(Object.keys(shape.properties),
    ['color', 'metalness', 'name', 'roughness', 'rx', 'ry', 'rz', 'shape', 'sx', 'sy', 'sz', 'x', 'y', 'z']);
  assert.deepStrictEqual(shape.properties.shape.enum, ['cube', 'sphere', 'cylinder', 'cone', 'torus', 'plane', 'ico', 'knot']);
});

test('the icon is a 512 x 512 RGBA PNG', () => {
  const png = read('icon.png');
  assert.ok(png.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])));
  assert.strictEqual(png.toString('latin1', 12, 16), 'IHDR');
  assert.deepStrictEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [512, 512, 8, 6]);
});
