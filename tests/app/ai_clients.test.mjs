// The settings page's AI agents in the real program, signed up through the sign-in screen: agents
// turned on through the warning, then Codex and Claude Code connected from the preview and
// disconnected again, as the pinned npm clients (tests/ai_clients) in the rig's home read it:
// Claude Code reaches this program's bridge, Codex has the program beside the server that was
// there; then, with this computer's AI access on, an AI client through the bridge with the official
// MCP client (tests/mcp_client) is asked about, and "Only now" lets its call list the computer.
// Last, the same client opens a session on a second computer of the book (the endpoint tool's host
// on an X server of its own, agents allowed): a tab that opens behind the page with its toast and
// badge, taken back and given back from its banner, and closed by the agent. X-level pictures of
// the section, the warning, the preview, the approval and the banner are not one colour.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startRig, waitUntil } from "./rig.mjs";
import { signUpThroughScreen } from "./sign_up.mjs";
import { decodePng } from "./png.mjs";

const tests = join(dirname(fileURLToPath(import.meta.url)), "..");
const clients = join(tests, "ai_clients", "node_modules", ".bin");
const installed = existsSync(join(clients, "claude")) && existsSync(join(clients, "codex"));
const sdk = join(tests, "mcp_client", "node_modules", "@modelcontextprotocol", "sdk", "dist", "esm", "client");
const CODEX_BEFORE = "[mcp_servers.notes]\ncommand = \"notes-server\"\nargs = [\"--stdio\"]\n";
// The clients, the program's and the test's, stay quiet and never update themselves.
const QUIET = { DISABLE_TELEMETRY: "1", CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1", DISABLE_AUTOUPDATER: "1" };

let rig;
let home;
// The remote computer's X server with the endpoint tool's host on it, and the AI client's
// connection that the approval let in.
let desk;
let deskRoot;
let agent;
const sdkInstalled = installed && existsSync(sdk);
const needsSdk = sdkInstalled ? false : "the npm packages of tests/ai_clients and tests/mcp_client are not installed";

before(async () => {
  if (!installed) return;
  rig = await startRig({ env: { LANGUAGE: "en", ...QUIET } });
  home = rig.dirs.home;
  // As installed with npm into the user's own bin folder; Claude Code checks a server only from a
  // folder the user trusts.
  mkdirSync(join(home, ".local", "bin"), { recursive: true });
  for (const tool of ["claude", "codex"]) symlinkSync(join(clients, tool), join(home, ".local", "bin", tool));
  writeFileSync(join(home, ".claude.json"), JSON.stringify({ projects: { [home]: { hasTrustDialogAccepted: true } } }),
    { mode: 0o600 });
  mkdirSync(join(home, ".codex"));
  writeFileSync(join(home, ".codex", "config.toml"), CODEX_BEFORE);
  if (!sdkInstalled) return;
  const agents = await import("../mcp_client/agent_rig.mjs");
  deskRoot = mkdtempSync(join(tmpdir(), "halvane-ai-desk-"));
  desk = await agents.startDesk({ root: deskRoot, rv: rig.services.rv, hosts: [agents.defaultHosts[0]] });
});
after(async () => {
  await agent?.close().catch(() => {});
  await desk?.stop();
  if (rig) await rig.stop();
  if (deskRoot) rmSync(deskRoot, { recursive: true, force: true });
});

const byId = (id) => `[data-testid="${id}"]`;
const shown = (id) => rig.page.waitFor(`return !!document.querySelector('${byId(id)}');`, 30_000);
const gone = (id) => rig.page.waitFor(`return !document.querySelector('${byId(id)}');`, 30_000);
// The page's own click, scrolled into view: toasts may lie over the element.
const press = (css) => rig.page.exec(`const e = document.querySelector(arguments[0]); e.scrollIntoView(); e.click();`, css);
const connectedFlag = (client) =>
  rig.page.exec(`return document.querySelector('${byId(`ai-client-${client}`)}')?.dataset.connected ?? null;`);
// After the page has drawn two more frames, so the window shows what the page has.
const shot = async (name) => {
  await rig.page.execAsync("const done = arguments[arguments.length - 1];" +
    "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  const s = await rig.xshot("main", join(rig.dirs.shots, `${name}.png`));
  assert.equal(s.status, 0, s.error);
  assert.equal(s.flat, false, name);
};

// A client's own tool, run in the rig's home: {code, out, err}.
function tool(name, args) {
  return new Promise((resolve) => {
    execFile(join(home, ".local", "bin", name), args, { cwd: home, timeout: 90_000,
      env: { ...process.env, ...QUIET, HOME: home, XDG_CONFIG_HOME: rig.dirs.config, CODEX_HOME: join(home, ".codex") } },
    (error, out, err) => resolve({ code: error ? (error.code ?? 1) : 0, out, err }));
  });
}
async function codexEntry(name) {
  const got = await tool("codex", ["mcp", "get", name, "--json"]);
  return got.code === 0 ? JSON.parse(got.out).transport : null;
}

// Connects a client from its row through the preview.
async function connect(client, picture) {
  await waitUntil(`${client} found`, () =>
    rig.page.exec(`return document.querySelector('${byId(`ai-client-${client}`)} button')?.disabled === false;`), 30_000);
  await press(`${byId(`ai-client-${client}`)} button`);
  await shown("ai-preview-apply");
  await rig.page.waitFor(`return document.querySelector('${byId("ai-preview-apply")}').disabled === false;`, 30_000);
  if (picture) await shot(picture);
  await press(byId("ai-preview-apply"));
  await waitUntil(`${client} connected`, async () => (await connectedFlag(client)) === "true", 90_000);
  await gone("ai-preview-apply");
}

async function disconnect(client) {
  await press(`${byId(`ai-client-${client}`)} button`);
  await waitUntil(`${client} disconnected`, async () => (await connectedFlag(client)) === "false", 90_000);
}

test("agents on through the warning; Codex and Claude Code connected from the preview, then disconnected",
  { skip: installed ? false : "the AI clients are not installed: npm ci --prefix tests/ai_clients" }, async () => {
    await signUpThroughScreen(rig, "agents@example.org", "a long enough passphrase");
    await shown("layout");
    await press(byId("nav-settings"));
    await shown("ai-enable");
    await press(byId("ai-enable"));
    await shown("ai-warn-ok");
    await shot("ai-warning");
    await press(byId("ai-warn-ok"));
    await shown("ai-client-codex");
    await shot("ai-section");

    const bin = realpathSync(process.env.HALVANE_APP);
    await connect("codex", "ai-preview");
    const entry = await codexEntry("halvane");
    assert.equal(entry?.command, bin);
    assert.deepEqual(entry?.args, ["--mcp"]);
    assert.deepEqual((await codexEntry("notes"))?.args, ["--stdio"]);
    await connect("claude-code");
    const claude = await tool("claude", ["mcp", "get", "halvane"]);
    assert.match(claude.out, /Status: ✔ Connected/, claude.out + claude.err);
    assert.ok(claude.out.includes(bin), claude.out);

    await disconnect("codex");
    await disconnect("claude-code");
    assert.equal(await codexEntry("halvane"), null);
    assert.ok(readFileSync(join(home, ".codex", "config.toml"), "utf8").startsWith(CODEX_BEFORE));
    assert.notEqual((await tool("claude", ["mcp", "get", "halvane"])).code, 0);
    assert.equal(JSON.parse(readFileSync(join(home, ".claude.json"), "utf8")).mcpServers?.halvane, undefined);
  });

test("with this computer allowed, an AI client's call waits for the approval, and Only now lets it through",
  { skip: needsSdk }, async () => {
    const { Client } = await import(pathToFileURL(join(sdk, "index.js")));
    const { StdioClientTransport } = await import(pathToFileURL(join(sdk, "stdio.js")));
    // The account's book holds this computer: AI access on for it.
    const access = await rig.page.waitFor(
      `return document.querySelector('[data-testid^="ai-access-"]')?.dataset.testid ?? null;`, 30_000);
    const name = await rig.page.exec(`return document.querySelector('${byId(access)}').closest("label").textContent;`);
    await press(byId(access));
    await rig.page.waitFor(`return document.querySelector('${byId(access)}').checked;`, 30_000);
    // Kept for the cases below: "Only now" holds for this connection.
    agent = new Client({ name: "claude-code", version: "1.0" });
    // The bridge finds the program's socket through the rig's runtime folder.
    await agent.connect(new StdioClientTransport({ command: process.env.HALVANE_APP, args: ["--mcp"], env: rig.env,
      stderr: "inherit" }));
    const call = agent.callTool({ name: "list_computers", arguments: {} });
    call.catch(() => {}); // awaited below; a failure before then must not go unhandled
    await shown("ai-approve-once");
    assert.match(await rig.page.exec(`return document.querySelector('${byId("ai-approve")}').textContent;`),
      /Claude Code asks to control your computers/);
    await shot("ai-approval");
    await press(byId("ai-approve-once"));
    const r = await call;
    assert.equal(r.isError, false, JSON.stringify(r));
    const listed = r.structuredContent.computers;
    assert.deepEqual(listed.map((c) => [c.id, c.name]), [[access.slice("ai-access-".length), name]], JSON.stringify(r));
    await gone("ai-approve");
  });


// The text of the first element matching `css` whose text matches `re`, or null.
const textOf = (css, re) => rig.page.exec(
  `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent).find((t) => new RegExp(arguments[1]).test(t)) ?? null;`,
  css, re.source);
const act = (session, actions) =>
  agent.callTool({ name: "act", arguments: { session, actions, screenshot: "never" } }, undefined, { timeout: 60_000 });

// The element's part of an X-level picture of the main window holds more than one colour.
async function drawnAs(id, name) {
  const file = join(rig.dirs.shots, `${name}.png`);
  await shot(name);
  const r = await rig.page.exec(`const r = document.querySelector('${byId(id)}').getBoundingClientRect();
    const k = window.devicePixelRatio || 1;
    return { x: Math.round(r.left * k), y: Math.round(r.top * k), w: Math.round(r.width * k), h: Math.round(r.height * k) };`);
  const png = decodePng(readFileSync(file));
  const colours = new Set();
  for (let y = r.y; y < Math.min(r.y + r.h, png.height); y++)
    for (let x = r.x; x < Math.min(r.x + r.w, png.width); x++) colours.add(png.at(x, y).join(","));
  assert.ok(colours.size > 1, `${id} in the window's picture: ${colours.size} colours in ${JSON.stringify(r)}`);
}

test("the agent's open_session opens a tab behind the page with a toast and badge; take back, give back, close_session",
  { skip: needsSdk }, async () => {
    const office = desk.hosts.office;
    await press(byId("nav-computers"));
    await shown("computers-add");
    await press(byId("computers-add"));
    await shown("add-address");
    await rig.page.type(byId("add-address"), office.id);
    await rig.page.type(byId("add-name"), "Office");
    await press(byId("add-computer-save"));
    await waitUntil("Office's card", () => textOf(byId("computer-card"), /Office/), 30_000);
    await press(byId("nav-settings"));
    const access = await waitUntil("Office's AI access switch", () => rig.page.exec(
      `return [...document.querySelectorAll('[data-testid^="ai-access-"]')]
         .find((s) => s.closest('label')?.textContent.trim() === 'Office')?.dataset.testid ?? null;`), 30_000);
    await press(byId(access));
    await rig.page.waitFor(`return document.querySelector('${byId(access)}').checked;`, 30_000);

    // Opened from the settings page: the page stays, the tab waits behind it.
    const call = agent.callTool({ name: "open_session", arguments: { computer: "Office" } }, undefined, { timeout: 90_000 });
    call.catch(() => {}); // awaited below
    const toast = await waitUntil("the connected toast", () => textOf(byId("toast"), /connected to Office/), 60_000);
    assert.match(toast, /^claude-code connected to Office/);
    const opened = await call;
    assert.equal(opened.isError, false, JSON.stringify(opened));
    const session = opened.structuredContent.session;
    const tab = `[data-testid="tab-session"][data-session-id="${session}"]`;
    assert.equal(await rig.page.exec(`return !!document.querySelector('${byId("settings-page")}');`), true);
    assert.equal(await rig.page.exec(`return !!document.querySelector('${byId("viewer-screen")}');`), false);
    await office.line(/^control agent claude-code$/);

    // "Show" brings the tab to the front, its badge on the strip and the banner in its toolbar.
    await rig.page.exec(`[...document.querySelectorAll('${byId("toast")} button')]
      .find((b) => b.textContent === "Show").click();`);
    await shown("viewer-screen");
    assert.equal(await rig.page.exec(`return document.querySelector('${byId("viewer-screen")}').dataset.sessionId;`), session);
    await rig.page.waitFor(`return !!document.querySelector('${tab} ${byId("tab-ai-badge")}');`, 30_000);
    assert.match(await textOf(byId("ai-banner"), /./), /AI agent “Claude Code” is in control/);
    await drawnAs("ai-banner", "ai-banner");

    // Take back control: paused at once; the agent's next act finds the person in control.
    let from = office.mark();
    await press(byId("ai-banner-button"));
    assert.equal(await rig.page.exec(`return document.querySelector('${byId("ai-banner")}').dataset.paused;`), "owner");
    assert.match(await textOf(byId("ai-banner"), /./), /The AI waits: you are in control.*Give back to the AI/);
    assert.equal(await rig.page.exec(`return !!document.querySelector('${byId("tab-ai-badge")}');`), false);
    await waitUntil("the toast of taking back", () => textOf(byId("toast"), /You’re in control again/));
    await office.line(/^control agent\s*$/, { from });
    const paused = await act(session, [{ action: "left_click", coordinate: [683, 384] }]);
    assert.equal(paused.structuredContent?.results?.[0]?.code, "paused_by_human", JSON.stringify(paused));

    // Give back: the next act reaches the remote desktop.
    from = office.mark();
    await press(byId("ai-banner-button"));
    await rig.page.waitFor(`return document.querySelector('${byId("ai-banner")}').dataset.paused === "";`, 30_000);
    await office.line(/^control agent claude-code$/, { from });
    const desktopFrom = desk.desktop.mark();
    const clicked = await act(session, [{ action: "left_click", coordinate: [683, 384] }]);
    assert.equal(clicked.structuredContent?.results?.[0]?.ok, true, JSON.stringify(clicked));
    await desk.desktop.line(/^button-release 1 /, { from: desktopFrom });
    await rig.page.waitFor(`return !!document.querySelector('${tab} ${byId("tab-ai-badge")}');`, 30_000);

    const closed = await agent.callTool({ name: "close_session", arguments: { session } });
    assert.equal(closed.content[0].text, "Closed.", JSON.stringify(closed));
    await rig.page.waitFor(`return !document.querySelector('${tab}') && !document.querySelector('${byId("viewer-screen")}');`,
      30_000);
  });
