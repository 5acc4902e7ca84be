// The agent side of `halvane-binding run --agents` (the application side, no display, signed out)
// driven by the official MCP client through `brellix-desktop --mcp`, with this script playing the
// page: agents on and off, the catalogue and AI access, approvals, and tab-open requests answered
// as the page answers them when a tab cannot connect. Exit 0 when all holds, 1 otherwise.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

const [bridge, binding] = process.argv.slice(2);
const script = fileURLToPath(import.meta.url);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'halvane-agents-'));
setTimeout(() => { console.error('FAIL: timed out'); process.exit(1); }, 150_000).unref();

// The application side; its output lines (replies, events, shell requests) in order.
function startBinding() {
  const child = spawn(binding, ['run', '--data', dir, '--agents'], {
    env: { ...process.env, BRELLIX_API_URL: 'http://127.0.0.1:1' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const app = { child, lines: [], waiters: [], seq: 0 };
  readline.createInterface({ input: child.stdout }).on('line', text => {
    app.lines.push(JSON.parse(text));
    for (const w of app.waiters.splice(0)) w();
  });
  app.until = async (found, what) => {
    for (;;) {
      const hit = app.lines.find(found);
      if (hit) return hit;
      await new Promise((resolve, reject) => {
        app.waiters.push(resolve);
        setTimeout(() => reject(new Error(`no ${what}`)), 30_000).unref();
      });
    }
  };
  app.send = async (cmd, args = {}) => {
    const seq = ++app.seq;
    child.stdin.write(JSON.stringify({ cmd, args, seq, window: 'main' }) + '\n');
    const reply = await app.until(l => l.reply === cmd && l.seq === seq, `reply to ${cmd}`);
    assert.equal(reply.error, undefined, `${cmd}: ${JSON.stringify(reply.error)}`);
    return reply.ok;
  };
  app.event = (name, from = 0) => app.until(l => l.event === name && app.lines.indexOf(l) >= from, name);
  app.stop = () => new Promise(resolve => { child.on('close', resolve); child.stdin.end(); });
  return app;
}

async function connect(name = 'halvane-agents-test', command = bridge, args = ['--mcp']) {
  const client = new Client({ name, version: '1.0' });
  await client.connect(new StdioClientTransport({ command, args, stderr: 'inherit' }));
  return client;
}

// Calls a tool while answering the approval the call raises with `answer`.
async function approved(app, client, answer, name = 'list_computers', args = {}) {
  const from = app.lines.length;
  const call = client.callTool({ name, arguments: args });
  const ask = await app.event('mcp-approve', from);
  const shown = app.lines.findIndex((l, i) => i >= from && l.shell === 'show_main');
  assert.ok(shown >= 0 && shown < app.lines.indexOf(ask), 'the window comes first');
  await app.send('mcp_answer_approval', { id: ask.payload.id, answer });
  return { result: await call, ask: ask.payload };
}

async function main() {
  let app = startBinding();
  let status = await app.send('mcp_status');
  assert.equal(status.supported, true);
  assert.equal(status.enabled, false);

  // Agents off: the bridge finds nobody listening and answers on its own.
  let client = await connect();
  let r = await client.callTool({ name: 'list_computers', arguments: {} });
  assert.equal(r.structuredContent.error, 'disabled');
  await client.close();

  await app.send('mcp_set_enabled', { on: true });
  await app.send('mcp_catalog', { computers: [
    { id: 'c-office', name: 'Office', os: 'linux' }, { id: 'c-lab', name: 'Lab', os: 'linux' }] });
  await app.send('mcp_set_access', { computerId: 'c-office', on: true });
  await app.send('mcp_set_access', { computerId: 'c-lab', on: true });

  // "once": this bridge only.
  client = await connect();
  const once = await approved(app, client, 'once');
  assert.equal(once.result.isError, false);
  assert.equal(once.ask.name, 'halvane-agents-test');
  assert.equal(once.ask.path, `${process.execPath} ${script}`);
  assert.equal(once.result.content[0].text, 'Office (linux), id c-office\nLab (linux), id c-lab');
  r = await client.callTool({ name: 'list_computers', arguments: {} });
  assert.equal(r.isError, false);
  await client.close();

  client = await connect();
  const always = await approved(app, client, 'always');
  assert.equal(always.result.isError, false);

  // A tab that cannot connect: the page reports the failure, the agent reads it.
  const from = app.lines.length;
  const opening = client.callTool({ name: 'open_session', arguments: { computer: 'office' } });
  const open = await app.event('mcp-open', from);
  assert.equal(open.payload.computer_id, 'c-office');
  assert.equal(open.payload.agent, 'halvane-agents-test');
  await app.send('mcp_open_result', { request: open.payload.request, result: { outcome: 'waiting' } });
  await app.send('mcp_open_result', { request: open.payload.request, result: { outcome: 'failed', code: 'offline' } });
  r = await opening;
  assert.equal(r.structuredContent.error, 'offline');
  assert.equal(r.structuredContent.message, 'Office is not online');
  r = await client.callTool({ name: 'close_session', arguments: { session: 'v-none' } });
  assert.equal(r.structuredContent.message, 'no such session of yours: open_session first');
  // The file tools are served, and check the session before anything else.
  for (const name of ['upload_files', 'download_files']) {
    r = await client.callTool({ name, arguments: { session: 'v-none', paths: [] } });
    assert.equal(r.structuredContent.message, 'no such session of yours: open_session first', name);
  }

  // Agents off while connected: the application answers "disabled" itself.
  await app.send('mcp_set_enabled', { on: false });
  r = await client.callTool({ name: 'list_computers', arguments: {} });
  assert.equal(r.structuredContent.error, 'disabled');
  await client.close();
  await app.stop();

  // "always" survives a restart of the application side; no journal was written.
  app = startBinding();
  await app.send('mcp_set_enabled', { on: true });
  await app.send('mcp_catalog', { computers: [] });
  client = await connect();
  r = await client.callTool({ name: 'list_computers', arguments: {} });
  assert.equal(r.isError, false);
  assert.deepEqual(r.structuredContent, { computers: [] });
  await client.close();
  status = await app.send('mcp_status');
  assert.equal(status.clients.length, 1);
  assert.equal(status.clients[0].path, `${process.execPath} ${script}`);

  // Another script of the same name is another client: it is asked about.
  const other = path.join(dir, 'other.mjs');
  fs.writeFileSync(other, fs.readFileSync(script, 'utf8'));
  fs.symlinkSync(path.join(path.dirname(script), 'node_modules'), path.join(dir, 'node_modules'));
  const asked = app.lines.length;
  const proc = spawn(process.execPath, [other, '--ask-only', bridge], { stdio: 'ignore' });
  const ask = await app.event('mcp-approve', asked);
  assert.equal(ask.payload.path, `${process.execPath} ${other}`);
  await app.send('mcp_answer_approval', { id: ask.payload.id, answer: 'deny' });
  await new Promise(resolve => proc.on('close', resolve));
  assert.equal(fs.existsSync(path.join(dir, 'state', 'agents.log')), false);
  await app.stop();
}

// As the second script: one call, whatever the answer.
async function askOnly() {
  const client = await connect('halvane-agents-test', process.argv[3]);
  await client.callTool({ name: 'list_computers', arguments: {} });
  await client.close();
}

let failed = false;
try {
  if (process.argv[2] === '--ask-only') await askOnly();
  else await main();
} catch (e) {
  console.error('FAIL', e);
  failed = true;
}
fs.rmSync(dir, { recursive: true, force: true });
if (!failed && process.argv[2] !== '--ask-only') console.log('PASS agents');
process.exit(failed ? 1 : 0);
