// Drives `brellix-desktop --mcp` with the official MCP client over stdio, in the SDK's default
// environment, against a stand-in application socket at the default path; then the one-shot
// command line against the same stand-in. Mode "nolaunch": nobody listens and the launched
// application never comes up. Exit 0 when all holds, 1 otherwise.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import assert from 'node:assert/strict';
import { serve } from './standin.mjs';

const [bridge, mode = 'full'] = process.argv.slice(2);
const folder = `/run/user/${process.getuid()}`;
const socketPath = `${folder}/app.halvane.desktop.mcp`;
setTimeout(() => { console.error('FAIL: timed out'); process.exit(1); }, 60_000).unref();

async function connectClient() {
  const client = new Client({ name: 'halvane-test', version: '0.7' });
  await client.connect(new StdioClientTransport({ command: bridge, args: ['--mcp'], stderr: 'inherit' }));
  return client;
}

async function full() {
  const { server, state } = await serve(socketPath);
  const client = await connectClient();
  assert.equal(client.getServerVersion().name, 'halvane');
  assert.match(client.getInstructions(), /list_computers/);

  const tools = (await client.listTools()).tools.map(t => t.name).sort();
  assert.deepEqual(tools, ['act', 'close_session', 'download_files', 'list_computers', 'open_session', 'upload_files']);

  const listed = await client.callTool({ name: 'list_computers', arguments: {} });
  assert.equal(listed.isError, false);
  assert.equal(listed.structuredContent.computers[0].name, 'Office');
  assert.equal(listed.structuredContent.client.name, 'halvane-test');
  assert.equal(listed.structuredContent.client.version, '0.7');

  // Progress comes through; cancelling sends a cancel line for that very call.
  const abort = new AbortController();
  const progress = [];
  const acting = client.callTool({ name: 'act', arguments: { session: 's', actions: [] } }, undefined, {
    signal: abort.signal,
    onprogress: p => { progress.push(p); abort.abort('enough'); },
  });
  await assert.rejects(acting);
  assert.deepEqual(progress, [{ progress: 1, total: 3, message: 'step 1 of 3' }]);
  const actId = state.calls.find(c => c.call === 'act').id;
  for (let i = 0; i < 100 && !state.cancelled.includes(actId); i++) await new Promise(r => setTimeout(r, 20));
  assert.deepEqual(state.cancelled, [actId]);

  const failed = await client.callTool({ name: 'close_session', arguments: { session: 's' } });
  assert.equal(failed.isError, true);
  await client.close();

  await cli(state);
  server.close();
}

// The stand-in lives in this process, so the command line must run without blocking it.
function run(...args) {
  return new Promise(resolve => {
    const child = spawn(bridge, ['--cli', ...args], { env: {}, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', d => { stdout += d; });
    child.stderr.on('data', d => { stderr += d; });
    child.stdin.end();
    child.on('close', status => resolve({ status, stdout, stderr }));
  });
}

async function cli(state) {
  let r = await run('list_computers');
  assert.equal(r.status, 0, r.stderr);
  assert.equal(JSON.parse(r.stdout).structuredContent.client.name, 'halvane-cli');
  assert.ok(r.stdout.startsWith('{\n  "content"'));

  r = await run('act', '{"session":"s","actions":[]}');
  assert.equal(r.status, 0, r.stderr);
  const image = JSON.parse(r.stdout).content[1];
  assert.equal(image.type, 'image_file');
  assert.match(image.path, new RegExp(`^${folder}/halvane-cli/\\d+-1\\.png$`));
  assert.deepEqual(fs.readFileSync(image.path), Buffer.from('iVBORw0KGgo=', 'base64'));
  assert.equal(fs.statSync(`${folder}/halvane-cli`).mode & 0o777, 0o700);

  r = await run('close_session', '-');
  assert.equal(r.status, 1);
  assert.equal(JSON.parse(r.stdout).structuredContent.error, 'bad_request');
  assert.deepEqual(state.calls.at(-1).args, {}, 'no standard input: an empty object');

  r = await run();
  assert.equal(r.status, 2);
  assert.match(r.stderr, /^usage: brellix-desktop --cli /);
}

async function noLaunch() {
  const client = await connectClient();
  const started = Date.now();
  const res = await client.callTool({ name: 'list_computers', arguments: {} }, undefined, { timeout: 40_000 });
  const waited = Date.now() - started;
  assert.equal(res.isError, true);
  assert.equal(res.structuredContent.message,
    'Halvane is not running and could not be started; ask the user to open Halvane and sign in');
  assert.ok(waited >= 19_000 && waited < 30_000, `waited ${waited} ms`);
  await client.close();
}

try {
  await (mode === 'nolaunch' ? noLaunch() : full());
  console.log(`PASS ${mode}`);
  process.exit(0);
} catch (e) {
  console.error('FAIL', e);
  process.exit(1);
}
