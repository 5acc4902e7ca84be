// Agents through the official MCP client on real sessions: the application side signed up on the
// local services, two hosts sharing a 1920x1080 test desktop ("Office" lets agents in, "Lab" runs
// with agents off), the page played by the rig.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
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
  assert.equal(clientPath().startsWith(process.execPath), true);
});
