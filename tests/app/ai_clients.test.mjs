// The settings page's AI agents in the real program, signed up through the sign-in screen: agents
// turned on through the warning, then Codex and Claude Code connected from the preview and
// disconnected again, as the pinned npm clients (tests/ai_clients) in the rig's home read it, or
// stand-ins where they are not installed: Claude Code reaches this program's bridge, Codex has the
// program beside the server that was there. Then, with this computer's AI access on, an AI client
// through the bridge with the official MCP client (tests/mcp_client) raises the minimized window
// with its question, and "Only now" lets its call list the computer. Last, the same client opens a
// session on a second computer of the book (the endpoint tool's host on an X server of its own,
// agents allowed): a tab that opens behind the page with its toast and badge, taken back and given
// back from its banner, and closed by the agent. X-level pictures of the section, the warning, the
// preview, the approval and the banner are not one colour.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { run, startRig, waitUntil } from "./rig.mjs";
import { signUpThroughScreen } from "./sign_up.mjs";
import { decodePng } from "./png.mjs";

const tests = join(dirname(fileURLToPath(import.meta.url)), "..");
const clients = join(tests, "ai_clients", "node_modules", ".bin");
const installed = existsSync(join(clients, "claude")) && existsSync(join(clients, "codex"));
const sdk = join(tests, "mcp_client", "node_modules", "@modelcontextprotocol", "sdk", "dist", "esm", "client");
const CODEX_BEFORE = "[mcp_servers.notes]\ncommand = \"notes-server\"\nargs = [\"--stdio\"]\n";
// Without the npm clients: a `claude` that keeps its servers in ~/.claude.json as the real one
// does (without checking them), and a `codex` that is only there to be found.
const FAKE_CLAUDE = `#!/usr/bin/env node
const fs = require("node:fs");
const file = process.env.HOME + "/.claude.json";
const [, verb, ...rest] = process.argv.slice(2);
const doc = JSON.parse(fs.readFileSync(file, "utf8"));
const servers = (doc.mcpServers ??= {});
const name = verb === "get" ? rest[0] : rest[2];
if (verb === "add") {
  if (servers[name]) { console.error("MCP server " + name + " already exists in user config"); process.exit(1); }
  const at = rest.indexOf("--");
  servers[name] = { type: "stdio", command: rest[at + 1], args: rest.slice(at + 2), env: {} };
} else if (!servers[name]) {
  console.error("No MCP server found with name: " + name);
  process.exit(1);
} else if (verb === "get") {
  console.log(name + ":\\n  Command: " + servers[name].command + "\\n  Args: " + servers[name].args.join(" "));
  process.exit(0);
} else delete servers[name];
fs.writeFileSync(file, JSON.stringify(doc, null, 2), { mode: 0o600 });
`;
// The clients, the program's and the test's, stay quiet and never update themselves.
const QUIET = { DISABLE_TELEMETRY: "1", CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1", DISABLE_AUTOUPDATER: "1" };

let rig;
let home;
// The remote computer's X server with the endpoint tool's host on it, and the AI client's
// connection that the approval let in.
let desk;
let deskRoot;
let agent;
const sdkInstalled = existsSync(sdk);
const needsSdk = sdkInstalled ? false : "the MCP client is not installed: npm ci --prefix tests/mcp_client";

before(async () => {
  rig = await startRig({ env: { LANGUAGE: "en", ...QUIET } });
  home = rig.dirs.home;
  // As installed with npm into the user's own bin folder; Claude Code checks a server only from a
  // folder the user trusts.
  const bin = join(home, ".local", "bin");
  mkdirSync(bin, { recursive: true });
  if (installed) {
    for (const tool of ["claude", "codex"]) symlinkSync(join(clients, tool), join(bin, tool));
  } else {
    writeFileSync(join(bin, "claude"), FAKE_CLAUDE, { mode: 0o755 });
    writeFileSync(join(bin, "codex"), "#!/bin/sh\nexit 1\n", { mode: 0o755 });
  }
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
  if (!installed) {
    // Each section as the test and the installer write it: a header, then command and args.
    const text = readFileSync(join(home, ".codex", "config.toml"), "utf8");
    const m = new RegExp(`^\\[mcp_servers\\.${name}\\]\\r?\\ncommand = (".*")\\r?\\nargs = (\\[.*\\])$`, "m").exec(text);
    return m ? { command: JSON.parse(m[1]), args: JSON.parse(m[2]) } : null;
  }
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
  async () => {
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
    // Only the real client starts the server to check it.
    if (installed) assert.match(claude.out, /Status: ✔ Connected/, claude.out + claude.err);
    assert.ok(claude.out.includes(bin), claude.out);

    await disconnect("codex");
    await disconnect("claude-code");
    assert.equal(await codexEntry("halvane"), null);
    assert.ok(readFileSync(join(home, ".codex", "config.toml"), "utf8").startsWith(CODEX_BEFORE));
    assert.notEqual((await tool("claude", ["mcp", "get", "halvane"])).code, 0);
    assert.equal(JSON.parse(readFileSync(join(home, ".claude.json"), "utf8")).mcpServers?.halvane, undefined);
  });

test("with this computer allowed, an AI client's call raises the window with the approval, and Only now lets it through",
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
    // Minimized first: the call raises the window with its question.
    const main = await rig.xshot("main", join(rig.dirs.shots, "before-approval.png"));
    assert.ok(main.xid, JSON.stringify(main));
    const hidden = async () => (await run("xprop", ["-id", main.xid, "_NET_WM_STATE"],
      { ...process.env, DISPLAY: rig.display })).stdout.includes("_NET_WM_STATE_HIDDEN");
    await rig.xdotool("windowminimize", String(parseInt(main.xid, 16)));
    await waitUntil("the window to be minimized", hidden);
    const call = agent.callTool({ name: "list_computers", arguments: {} });
    call.catch(() => {}); // awaited below; a failure before then must not go unhandled
    await shown("ai-approve-once");
    await waitUntil("the window to be raised", async () => !(await hidden()), 30_000);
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

    // Opened from the settings page: the page stays, the tab waits behind it. The toast lasts 5 s,
    // so what the page shows is read, and its "Show" pressed, in one go while the call runs.
    const call = agent.callTool({ name: "open_session", arguments: { computer: "Office" } }, undefined, { timeout: 90_000 });
    call.catch(() => {}); // awaited below
    const seen = await waitUntil("the connected toast", () => rig.page.exec(`
      const toast = [...document.querySelectorAll('${byId("toast")}')].find((t) => /connected to Office/.test(t.textContent));
      if (!toast) return null;
      const seen = { title: toast.querySelector(".toast-title").textContent,
        settings: !!document.querySelector('${byId("settings-page")}'),
        viewer: !!document.querySelector('${byId("viewer-screen")}') };
      [...toast.querySelectorAll("button")].find((b) => b.textContent === "Show").click();
      return seen;`), 60_000);
    assert.deepEqual(seen, { title: "claude-code connected to Office", settings: true, viewer: false });
    const opened = await call;
    assert.equal(opened.isError, false, JSON.stringify(opened));
    const session = opened.structuredContent.session;
    const tab = `[data-testid="tab-session"][data-session-id="${session}"]`;
    await office.line(/^control agent claude-code$/);

    // "Show" brought the tab to the front, its badge on the strip and the banner in its toolbar.
    await shown("viewer-screen");
    assert.equal(await rig.page.exec(`return document.querySelector('${byId("viewer-screen")}').dataset.sessionId;`), session);
    await rig.page.waitFor(`return !!document.querySelector('${tab} ${byId("tab-ai-badge")}');`, 30_000);
    assert.match(await textOf(byId("ai-banner"), /./), /AI agent “Claude Code” is in control/);
    await drawnAs("ai-banner", "ai-banner");

    // Take back control: paused at once; the agent's next act finds the person in control.
    let from = office.mark();
    await press(byId("ai-banner-button"));
    // Read at once, in one go: the toast lasts 5 s.
    const taken = await rig.page.exec(`const banner = document.querySelector('${byId("ai-banner")}');
      return { paused: banner.dataset.paused, text: banner.textContent,
        badge: !!document.querySelector('${byId("tab-ai-badge")}'),
        toast: [...document.querySelectorAll('${byId("toast")}')].some((t) => t.textContent.includes("You’re in control again")) };`);
    assert.match(taken.text, /The AI waits: you are in control.*Give back to the AI$/);
    assert.deepEqual({ ...taken, text: undefined }, { paused: "owner", text: undefined, badge: false, toast: true });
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
