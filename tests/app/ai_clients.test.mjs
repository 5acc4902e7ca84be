// The settings page's AI agents in the real program, signed up through the sign-in screen: agents
// turned on through the warning, then Codex and Claude Code connected from the preview and
// disconnected again, as the pinned npm clients (tests/ai_clients) in the rig's home read it:
// Claude Code reaches this program's bridge, Codex has the program beside the server that was
// there; then, with this computer's AI access on, an AI client through the bridge with the official
// MCP client (tests/mcp_client) is asked about, and "Only now" lets its call list the computer. X-level pictures of the section, the warning,
// the preview and the approval are not one colour.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, realpathSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startRig, waitUntil } from "./rig.mjs";
import { signUpThroughScreen } from "./sign_up.mjs";

const tests = join(dirname(fileURLToPath(import.meta.url)), "..");
const clients = join(tests, "ai_clients", "node_modules", ".bin");
const installed = existsSync(join(clients, "claude")) && existsSync(join(clients, "codex"));
const sdk = join(tests, "mcp_client", "node_modules", "@modelcontextprotocol", "sdk", "dist", "esm", "client");
const CODEX_BEFORE = "[mcp_servers.notes]\ncommand = \"notes-server\"\nargs = [\"--stdio\"]\n";
// The clients, the program's and the test's, stay quiet and never update themselves.
const QUIET = { DISABLE_TELEMETRY: "1", CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1", DISABLE_AUTOUPDATER: "1" };

let rig;
let home;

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
});
after(async () => { if (rig) await rig.stop(); });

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
  { skip: installed && existsSync(sdk) ? false : "the npm packages of tests/ai_clients and tests/mcp_client are not installed" },
  async () => {
    const { Client } = await import(pathToFileURL(join(sdk, "index.js")));
    const { StdioClientTransport } = await import(pathToFileURL(join(sdk, "stdio.js")));
    // The account's book holds this computer: AI access on for it.
    const access = await rig.page.waitFor(
      `return document.querySelector('[data-testid^="ai-access-"]')?.dataset.testid ?? null;`, 30_000);
    const name = await rig.page.exec(`return document.querySelector('${byId(access)}').closest("label").textContent;`);
    await press(byId(access));
    await rig.page.waitFor(`return document.querySelector('${byId(access)}').checked;`, 30_000);
    const client = new Client({ name: "claude-code", version: "1.0" });
    // The bridge finds the program's socket through the rig's runtime folder.
    await client.connect(new StdioClientTransport({ command: process.env.HALVANE_APP, args: ["--mcp"], env: rig.env,
      stderr: "inherit" }));
    try {
      const call = client.callTool({ name: "list_computers", arguments: {} });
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
    } finally {
      await client.close();
    }
  });
