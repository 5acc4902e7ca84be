// Agents through the official MCP client on real sessions: the application side signed up on the
// local services, two hosts sharing a 1920x1080 test desktop ("Office" lets agents in, "Lab" runs
// with agents off), the page played by the rig.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { clientPath, jpegSize, startAgentRig } from "./agent_rig.mjs";

let rig;

before(async () => {
  rig = await startAgentRig();
});
after(async () => {
  await rig?.stop();
});

test("open_session on Office answers its caption and a 1366x768 first look", () => {
  const r = rig.opened;
  assert.equal(r.isError, false, JSON.stringify(r));
  const [caption, image] = r.content;
  assert.match(caption.text, /^Connected to Office \(linux\)\. Session \S+ .*1366x768 of 1920x1080/);
  assert.equal(image.type, "image");
  assert.equal(image.mimeType, "image/jpeg");
  assert.deepEqual(jpegSize(Buffer.from(image.data, "base64")), { width: 1366, height: 768 });
  assert.deepEqual(r.structuredContent.screen, { width: 1920, height: 1080 });
  assert.ok(rig.session, "the session's id");
  const active = rig.page.events("mcp-session").find((e) => e.session === rig.session && e.state === "active");
  assert.ok(active, JSON.stringify(rig.page.events("mcp-session")));
});

test("the page connected Office with the agent's name, answered waiting, then the session", async () => {
  assert.deepEqual(rig.page.connects, [{ address: rig.hosts.office.id, computer: "c-office", agent: "halvane-rig" }]);
  assert.deepEqual(rig.page.answers.map((a) => a.result.outcome), ["waiting", "session"]);
  await rig.hosts.office.line(/^control agent halvane-rig$/);
});

test("the first call of a new client shows the window, then asks with the client's name and script", () => {
  const { ask, shownFirst } = rig.firstApproval;
  assert.equal(shownFirst, true, "show_main before mcp-approve");
  assert.equal(ask.name, "halvane-rig");
  assert.equal(ask.path, clientPath());
  assert.match(ask.id, /^a\d+$/);
});

test("list_computers names both computers with their ids", async () => {
  const r = await rig.client.callTool({ name: "list_computers", arguments: {} });
  assert.equal(r.isError, false);
  assert.equal(r.content[0].text, `Office (linux), id c-office, your session ${rig.session}\nLab (linux), id c-lab`);
});

test("opening Office again gives the same session and no new tab", async () => {
  const from = rig.page.mark();
  const again = await rig.openSession(rig.client, "Office");
  assert.equal(again.result.isError, false, JSON.stringify(again.result));
  assert.equal(again.session, rig.session);
  assert.deepEqual(rig.page.events("mcp-open", from), []);
});

test("once holds for one bridge only; deny answers not_approved", async () => {
  let client = await rig.connect("halvane-once");
  const once = await rig.approved(client, "once");
  assert.equal(once.result.isError, false);
  const from = rig.page.mark();
  assert.equal((await client.callTool({ name: "list_computers", arguments: {} })).isError, false);
  assert.deepEqual(rig.page.events("mcp-approve", from), []);
  await client.close();

  client = await rig.connect("halvane-once");
  const denied = await rig.approved(client, "deny");
  assert.equal(denied.result.structuredContent.error, "not_approved");
  await client.close();
});

test("another script of the same name is asked about, and finds Office busy", async () => {
  const from = rig.page.mark();
  const other = rig.otherClient("halvane-rig", [
    { name: "list_computers", arguments: {} }, { name: "open_session", arguments: { computer: "office" } }]);
  const ask = await rig.page.event("mcp-approve", { from });
  assert.equal(ask.payload.name, "halvane-rig");
  assert.equal(ask.payload.path, other.path);
  await rig.page.call("mcp_answer_approval", { id: ask.payload.id, answer: "once" });
  const [listed, opened] = await other.results;
  assert.equal(listed.isError, false);
  assert.equal(opened.structuredContent.error, "busy", JSON.stringify(opened));
});

// The host turns an agent's connection away as it comes in, so no tab is left to close.
test("Lab, whose host keeps agents out, answers agent_disabled and leaves no tab", async () => {
  const from = rig.page.mark();
  const r = await rig.openSession(rig.client, "lab");
  assert.equal(r.result.structuredContent.error, "agent_disabled", JSON.stringify(r.result));
  assert.equal(r.result.structuredContent.message,
    "the person at Lab does not let AI agents in");
  const open = await rig.page.event("mcp-open", { from });
  assert.equal(open.payload.computer_id, "c-lab");
  const refused = rig.page.lines.slice(from).find((l) => l.message?.state === "failed");
  assert.equal(refused?.message.detail?.reason, "agent_disabled", JSON.stringify(refused));
  assert.deepEqual([...rig.page.tabs.values()].filter((t) => t.computerId === "c-lab"), []);
});

test("close_session closes the agent's own tab, and the session then ended because the agent closed it", async () => {
  const from = rig.page.mark();
  const r = await rig.client.callTool({ name: "close_session", arguments: { session: rig.session } });
  assert.equal(r.content[0].text, "Closed.");
  const close = await rig.page.event("mcp-close", { from });
  assert.equal(close.payload.session, rig.session);
  const again = await rig.client.callTool({ name: "close_session", arguments: { session: rig.session } });
  assert.equal(again.structuredContent.error, "session_closed");
  assert.match(again.structuredContent.message, /you closed it/);
});

test("an agent on a tab the user had open releases it and the tab stays", async () => {
  const view = await rig.page.openUserTab("c-office");
  const from = rig.page.mark();
  const opened = await rig.openSession(rig.client, "office");
  assert.equal(opened.result.isError, false, JSON.stringify(opened.result));
  assert.equal(opened.session, view);
  const r = await rig.client.callTool({ name: "close_session", arguments: { session: view } });
  assert.equal(r.content[0].text, "Released: the user's tab stays.");
  assert.deepEqual(rig.page.events("mcp-close", from), []);
  assert.ok(rig.page.tabs.has(view));
  rig.page.tabs.delete(view);
  await rig.page.call("engine_close", { id: view });
});

test("agents turned off mid-connection answer disabled; a new bridge answers by itself", async () => {
  const opened = await rig.openSession(rig.client, "office");
  assert.equal(opened.result.isError, false, JSON.stringify(opened.result));
  await rig.page.call("mcp_set_enabled", { on: false });
  const r = await rig.client.callTool({ name: "list_computers", arguments: {} });
  assert.equal(r.structuredContent.error, "disabled", JSON.stringify(r));

  const client = await rig.connect();
  const off = await client.callTool({ name: "list_computers", arguments: {} });
  assert.equal(off.structuredContent.error, "disabled");
  assert.match(off.structuredContent.message, /^AI agents are turned off in Halvane; /);
  await client.close();
});

test("always outlives a restart of the application side, and no journal was written", async () => {
  await rig.restartApp();
  const from = rig.page.mark();
  const client = await rig.connect();
  const r = await client.callTool({ name: "list_computers", arguments: {} });
  assert.equal(r.isError, false, JSON.stringify(r));
  assert.deepEqual(rig.page.events("mcp-approve", from), []);
  await client.close();
  const status = await rig.page.call("mcp_status");
  assert.deepEqual(status.clients.map((c) => [c.name, c.path]), [["halvane-rig", clientPath()]]);
  assert.equal(existsSync(join(rig.dirs.app, "state", "agents.log")), false);
});
