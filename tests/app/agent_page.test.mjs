// An AI agent through the official MCP client against the real program, its own page doing the
// page's part: signed up through its screen, a computer added to the book, agents and that
// computer's access turned on in settings, the approval answered in its dialog, and the tab the
// agent asks for opened in the window. The computer is the endpoint tool's host sharing a
// 1920x1080 test desktop on an X server of its own.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startRig, waitUntil } from "./rig.mjs";
import { signUpThroughScreen } from "./sign_up.mjs";

const sdk = fileURLToPath(new URL("../mcp_client/node_modules/@modelcontextprotocol/sdk", import.meta.url));
const skip = existsSync(sdk) ? false : "no MCP client: run npm ci --prefix tests/mcp_client";
const byId = (id) => `[data-testid="${id}"]`;
let rig;
let desk;
let agents;
let root;
let client;

before(async () => {
  if (skip) return;
  agents = await import("../mcp_client/agent_rig.mjs");
  rig = await startRig();
  root = mkdtempSync(join(tmpdir(), "halvane-agent-desk-"));
  desk = await agents.startDesk({ root, rv: rig.services.rv, hosts: [agents.defaultHosts[0]] });
});
after(async () => {
  await client?.close().catch(() => {});
  await desk?.stop();
  if (rig) await rig.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

const has = (id) => rig.page.exec(`return !!document.querySelector('${byId(id)}');`);
const shown = (id, ms = 30_000) => waitUntil(`${id} to show`, () => has(id), ms);

test("an agent opens a session on a computer of the book, the window showing its tab", { skip }, async () => {
  await signUpThroughScreen(rig, "agent@example.org", "a long enough passphrase");
  await shown("nav-computers");
  await rig.page.click(byId("nav-computers"));
  await shown("computers-add");
  await rig.page.click(byId("computers-add"));
  await shown("add-address");
  await rig.page.type(byId("add-address"), desk.hosts.office.id);
  await rig.page.type(byId("add-name"), "Office");
  await rig.page.click(byId("add-computer-save"));
  await waitUntil("Office's card", () => rig.page.exec(
    `return [...document.querySelectorAll('${byId("computer-card")}')].some((c) => c.textContent.includes('Office'));`));

  await rig.page.click(byId("nav-settings"));
  await shown("ai-enable");
  await rig.page.click(byId("ai-enable"));
  await shown("ai-warn-ok");
  await rig.page.click(byId("ai-warn-ok"));
  const access = await waitUntil("Office's AI access switch", () => rig.page.exec(
    `return [...document.querySelectorAll('[data-testid^="ai-access-"]')]
       .find((s) => s.closest('label')?.textContent.trim() === 'Office')?.dataset.testid ?? null;`));
  // The section's later parts (the clients found, the note that no computer has access) come in
  // above the switches and move them.
  await shown("ai-no-access");
  await rig.page.click(byId(access));
  await waitUntil("Office's access on", () => rig.page.exec(`return document.querySelector('${byId(access)}').checked;`));

  client = await agents.connectClient("halvane-page-rig", { command: process.env.HALVANE_APP });
  const listing = client.callTool({ name: "list_computers", arguments: {} });
  await shown("ai-approve");
  await rig.page.click(byId("ai-approve-always"));
  const listed = await listing;
  assert.equal(listed.isError, false, JSON.stringify(listed));
  assert.match(listed.content[0].text, /^Office \(.*\), id \S+$/, "only the computer with access");

  const opened = await client.callTool({ name: "open_session", arguments: { computer: "office" } }, undefined,
    { timeout: 60_000 });
  assert.equal(opened.isError, false, JSON.stringify(opened));
  const [caption, image] = opened.content;
  assert.match(caption.text, /^Connected to Office \(.*\)\. Session \S+ The screenshot below is 1366x768 of 1920x1080;/);
  assert.deepEqual(agents.jpegSize(Buffer.from(image.data, "base64")), { width: 1366, height: 768 });
  assert.deepEqual(opened.structuredContent.screen, { width: 1920, height: 1080 });
  // The tab opened in the background: shown from the home page's tab strip.
  const tab = `[data-testid="tab-session"][data-session-id="${opened.structuredContent.session}"]`;
  const tabThere = () => rig.page.exec(`return !!document.querySelector('${tab}');`);
  await rig.page.click(byId("nav-home"));
  await waitUntil("the agent's tab", tabThere);
  await rig.page.click(tab);
  await shown("viewer-screen");
  assert.equal(await rig.page.exec(`return document.querySelector('${byId("viewer-screen")}').dataset.sessionId;`),
    opened.structuredContent.session);

  const again = await client.callTool({ name: "open_session", arguments: { computer: "Office" } });
  assert.equal(again.structuredContent.session, opened.structuredContent.session, JSON.stringify(again));
  assert.equal(await rig.page.exec(`return document.querySelectorAll('${byId("tab-session")}').length;`), 1);

  const session = { session: opened.structuredContent.session };
  const closed = await client.callTool({ name: "close_session", arguments: session });
  assert.equal(closed.content[0].text, "Closed.");
  await waitUntil("the tab to go", async () => !(await tabThere()));
  const gone = await client.callTool({ name: "close_session", arguments: session });
  assert.match(gone.structuredContent.message, /you closed it/);

  // Agents off in settings: the connected client is told so.
  await rig.page.click(byId("nav-settings"));
  await shown("ai-enable");
  await rig.page.click(byId("ai-enable"));
  await waitUntil("agents off", async () => !(await rig.page.exec(`return document.querySelector('${byId("ai-enable")}').checked;`)));
  const off = await client.callTool({ name: "list_computers", arguments: {} });
  assert.equal(off.structuredContent.error, "disabled", JSON.stringify(off));
});
