// Real agent sessions for tests driven by the official MCP client: the rendezvous and account
// services on loopback, a 1920x1080 Xvfb with openbox and a desktop program, the endpoint tool's
// hosts sharing that display, and `halvane-binding run --agents` (the application side, signed up,
// no display) with this module playing the page: the catalogue, AI access, approvals and the tabs
// the agent side asks for. Agents reach it through `brellix-desktop --mcp`.
//
// Runs under run.sh (its private /run/user/UID is the agent socket's folder). The programs come
// from the environment: HALVANE_BRIDGE, HALVANE_BINDING_BIN, HALVANE_ACCOUNT_BIN,
// HALVANE_RENDEZVOUS_BIN, HALVANE_ENDPOINT, HALVANE_TESTDESK, HALVANE_AGENT_WINDOW and
// HALVANE_KEYRING (tests/app_account/with_keyring.sh).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { start, startX } from "../app/rig.mjs";
import { startBindingTool, startService } from "../ui/binding_tool.mjs";

const need = (name) => process.env[name] ?? (() => { throw new Error(`agent rig: ${name} is not set`); })();

// The script the SDK client runs in: the path the agent side shows and remembers for approvals.
export const clientPath = () => `${process.execPath} ${realpathSync(process.argv[1])}`;

// The computers the page knows, by key: the first is "Office" (agents let in), the second "Lab"
// (its host runs with --agents off).
export const defaultHosts = [
  { key: "office", name: "Office", agents: true },
  { key: "lab", name: "Lab", agents: false },
];

// Ordered output lines of a child (started by rig.mjs's `start`) with waits on them: `line(re,
// {from, ms})` answers the first line from number `from` on that matches, `mark()` the number of
// the next line to come.
function lines(child) {
  return {
    child,
    mark: () => child.mark(),
    line: (re, { from = 0, ms = 20_000 } = {}) => child.line(re, ms, from),
    all: () => child.out.split("\n").filter((l) => l !== ""),
  };
}

// The desktop program on the display: "testdesk" (halvane-testdesk), "agent_window" (the GTK
// window of tests/support/agent_window), {command, args, ready, env}, or null for none.
async function startDesktop(desktop, display, args) {
  if (!desktop) return null;
  const known = {
    testdesk: { command: need("HALVANE_TESTDESK"), args: ["--display", display], ready: /^ready \d+x\d+$/ },
    agent_window: { command: need("HALVANE_AGENT_WINDOW"), args: [], ready: /^ready$/ },
  };
  const d = typeof desktop === "string" ? known[desktop] : desktop;
  if (!d) throw new Error(`agent rig: no desktop program ${desktop}`);
  const child = start(d.command, [...d.args, ...args], { env: { ...process.env, DISPLAY: display, ...(d.env ?? {}) } });
  await child.line(d.ready, 20_000);
  return lines(child);
}

// An endpoint host on the display, answering requests by itself: {key, name, id, ...lines}.
async function startHost(h, rv, root, display) {
  const state = join(root, `host-${h.key}`);
  const child = start(need("HALVANE_ENDPOINT"), ["host", "--rv", rv, "--state", state, "--name", h.name,
    "--display", display, "--ask", "accept", ...(h.agents === false ? ["--agents", "off"] : []), ...(h.args ?? [])],
  { env: { ...process.env, DISPLAY: display, ...(h.env ?? {}) } });
  const status = await child.line(/^status 1 /, 30_000);
  return { key: h.key, name: h.name, id: status.slice("status 1 ".length).replace(/\D/g, ""), ...lines(child) };
}

// The application side and the page it talks to. Every line the tool prints is kept in order in
// `lines` (replies, events, "shell" requests); the page answers "mcp-open" as the main window
// does: a tab it already has for the computer is attached, else `engine_connect` with the
// agent's name, "waiting" when the host asks its user, "session" once connected.
function pagePlayer(computers) {
  const page = {
    label: "main",
    lines: [],
    waiters: new Set(),
    tabs: new Map(), // view id -> {computerId, agent, mine}
    tool: null,
    // Handlers of the page's channels, by the page's channel id.
    channels: new Map(),
    nextChannel: 1,
    // Answers "mcp-open" requests; a test may replace it (answer later, fail on purpose).
    onOpen: null,
  };
  const wake = () => { for (const w of [...page.waiters]) w(); };
  page.record = (m) => { page.lines.push(m); wake(); };

  // The first line from number `from` on for which `found` holds.
  page.until = (found, what, { from = 0, ms = 30_000 } = {}) => new Promise((resolve, reject) => {
    const look = () => {
      const i = page.lines.findIndex((l, n) => n >= from && found(l));
      if (i < 0) return false;
      page.waiters.delete(look);
      clearTimeout(timer);
      resolve(page.lines[i]);
      return true;
    };
    const timer = setTimeout(() => { page.waiters.delete(look); reject(new Error(`no ${what} from the application side`)); }, ms);
    if (!look()) page.waiters.add(look);
  });
  page.mark = () => page.lines.length;
  page.event = (name, opts = {}) => page.until((l) => l.event === name, name, opts);
  page.events = (name, from = 0) => page.lines.filter((l, n) => n >= from && l.event === name).map((l) => l.payload);
  page.call = (cmd, args = {}) => page.tool.call(page, cmd, args);

  page.channel = (id) => ({
    send: async (message) => page.channels.get(id)?.(message),
    end: async () => page.channels.delete(id),
  });
  const channel = (handler) => {
    const id = page.nextChannel++;
    page.channels.set(id, handler);
    return { __channel__: id };
  };

  page.answer = (request, result) => page.call("mcp_open_result", { request, result });

  // A tab for the computer as the page opens it for an agent; its result goes to `answer`.
  page.openTab = (computer, agent, answer) => {
    let done = false;
    let waited = false;
    const finish = (result) => { done = true; return answer(result); };
    const onState = channel(async (p) => {
      if (done || !p || typeof p !== "object") return;
      if (p.state === "awaiting_host" && !waited) {
        waited = true;
        await answer({ outcome: "waiting" });
      } else if (p.state === "connected") {
        const id = p.detail?.session_id;
        page.tabs.set(id, { computerId: computer.id, agent, mine: false });
        await finish({ outcome: "session", session: id, attached: false });
      } else if (p.state === "failed" || p.state === "auth") {
        await finish({ outcome: "failed", code: p.detail?.reason ?? (p.state === "auth" ? "auth_required" : "offline") });
      }
    });
    page.call("engine_connect", { address: computer.address, computer: computer.id, agent, onState })
      .catch((e) => !done && finish({ outcome: "failed", code: typeof e === "string" ? e : "offline" }));
  };

  page.handleOpen = async ({ request, computer_id: computerId, agent }) => {
    const computer = computers.find((c) => c.id === computerId);
    if (!computer) return page.answer(request, { outcome: "failed", code: "not_found" });
    const existing = [...page.tabs].find(([, t]) => t.computerId === computerId);
    if (existing) return page.answer(request, { outcome: "session", session: existing[0], attached: true });
    return page.openTab(computer, agent, (result) => page.answer(request, result));
  };

  page.emit = async (event, payload) => {
    if (event === "mcp-open" && payload) await (page.onOpen ?? page.handleOpen)(payload);
    if (event === "mcp-close" && payload?.session) {
      page.tabs.delete(payload.session);
      await page.call("engine_close", { id: payload.session }).catch(() => {});
    }
  };
  return page;
}

// Starts the whole rig. Options:
//   desktop: "testdesk" (default), "agent_window", {command, args, ready: RegExp, env} or null;
//   desktopArgs: more flags of the desktop program ("--busy", "--still");
//   hosts: [{key, name, agents, args, env}] (default: "office" and "lab" as above); each host gets
//     `args` after its own flags ("--clipboard") and `env` ("ZENTRA_DROP_DIR");
//   beforeHosts: async ({display, env, dirs}) => {} runs once the desktop is up, before the hosts
//     start (xrandr monitors, a keyboard layout);
//   bindingEnv: more environment of the application side; home: its HOME (default a private one,
//     rig.dirs.home);
//   open: the computer (by name, as an agent names it) on which `rig.client` opens a session at
//     start, "office" unless null; client: the name of that client ("halvane-rig").
// The answer: {display, env (for X tools on the display), dirs, desktop, hosts (by key), page,
// tool, computers, connect(name), approved(client, answer, call), openSession(client, computer),
// restartApp(), client, session, opened, stop()}.
export async function startAgentRig({ desktop = "testdesk", desktopArgs = [], hosts = defaultHosts,
  beforeHosts = null, bindingEnv = {}, home = null, open = "office", client: clientName = "halvane-rig" } = {}) {
  const root = mkdtempSync(join(tmpdir(), "halvane-agent-rig-"));
  const dirs = { root, home: home ?? join(root, "home"), services: join(root, "services"), app: join(root, "app") };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  const stops = [];
  const rig = { dirs, hosts: {}, clients: new Set() };
  try {
    const account = await startService(need("HALVANE_ACCOUNT_BIN"), join(dirs.services, "account"));
    stops.push(() => account.child.kill("SIGTERM"));
    const rv = await startService(need("HALVANE_RENDEZVOUS_BIN"), join(dirs.services, "rv"));
    stops.push(() => rv.child.kill("SIGTERM"));
    const rvAddress = /^(127\.0\.0\.1:\d+)/.exec(rv.listening)[1];
    rig.services = { account, rv, rvAddress };

    const x = await startX(root, [], "1920x1080x24");
    stops.push(async () => { x.openbox.kill(); await x.openbox.exited; x.xvfb.kill(); await x.xvfb.exited; });
    rig.display = x.display;
    rig.env = { ...process.env, DISPLAY: x.display };
    rig.desktop = await startDesktop(desktop, x.display, desktopArgs);
    if (rig.desktop) stops.push(async () => { rig.desktop.child.kill(); await rig.desktop.child.exited; });
    if (beforeHosts) await beforeHosts({ display: x.display, env: rig.env, dirs });

    for (const h of hosts) {
      const host = await startHost(h, rvAddress, root, x.display);
      stops.push(async () => { host.child.kill("SIGTERM"); await host.child.exited; });
      rig.hosts[h.key] = host;
    }
    rig.computers = hosts.map((h) => ({ id: `c-${h.key}`, name: h.name, os: "linux", address: rig.hosts[h.key].id }));

    rig.page = pagePlayer(rig.computers);
    const startApp = (signUp) => startBindingTool({
      signUp, sharing: { account, rv, dir: dirs.services }, data: dirs.app, args: ["--agents"],
      keyring: [need("HALVANE_KEYRING"), "env", `HOME=${dirs.home}`], env: bindingEnv, onLine: (m) => rig.page.record(m),
    });
    rig.tool = await startApp(true);
    rig.page.tool = rig.tool;
    rig.tool.attach(rig.page);

    // The page's part once signed in: agents on, the catalogue, AI access to every computer.
    rig.setUp = async () => {
      await rig.page.call("mcp_set_enabled", { on: true });
      await rig.page.call("mcp_catalog", { computers: rig.computers.map(({ id, name, os }) => ({ id, name, os })) });
      for (const c of rig.computers) await rig.page.call("mcp_set_access", { computerId: c.id, on: true });
    };

    // The application side again on the same data, signed out (its keychain is new), set up.
    rig.restartApp = async () => {
      await rig.tool.stop();
      rig.page.tabs.clear();
      rig.tool = await startApp(false);
      rig.page.tool = rig.tool;
      rig.tool.attach(rig.page);
      await rig.setUp();
    };

    // An SDK client on a new bridge; `command`/`args` to run another program as the client's server.
    rig.connect = async (name = clientName, { command = need("HALVANE_BRIDGE"), args = ["--mcp"] } = {}) => {
      const client = new Client({ name, version: "1.0" });
      await client.connect(new StdioClientTransport({ command, args, stderr: "inherit" }));
      rig.clients.add(client);
      const close = client.close.bind(client);
      client.close = async () => { rig.clients.delete(client); await close(); };
      return client;
    };

    // Calls a tool ("list_computers" unless given) while answering the approval it raises with
    // `answer`: {result, ask (the "mcp-approve" payload), shownFirst (a show_main came before it)}.
    rig.approved = async (client, answer, { name = "list_computers", args = {} } = {}) => {
      const from = rig.page.mark();
      const call = client.callTool({ name, arguments: args });
      const ask = await rig.page.event("mcp-approve", { from });
      const at = rig.page.lines.indexOf(ask);
      const shownFirst = rig.page.lines.some((l, n) => n >= from && n < at && l.shell === "show_main");
      await rig.page.call("mcp_answer_approval", { id: ask.payload.id, answer });
      return { result: await call, ask: ask.payload, shownFirst };
    };

    // open_session of `computer` (as an agent names it): the result and its session id.
    rig.openSession = async (client, computer = "office", timeout = 60_000) => {
      const result = await client.callTool({ name: "open_session", arguments: { computer } }, undefined, { timeout });
      return { result, session: result.structuredContent?.session ?? null };
    };

    await rig.setUp();
    if (open) {
      rig.client = await rig.connect();
      const first = await rig.approved(rig.client, "always");
      if (first.result.isError) throw new Error(`agent rig: list_computers: ${JSON.stringify(first.result)}`);
      const opened = await rig.openSession(rig.client, open);
      if (opened.result.isError) throw new Error(`agent rig: open_session: ${JSON.stringify(opened.result)}`);
      rig.opened = opened.result;
      rig.session = opened.session;
    }
  } catch (e) {
    await stopAll(rig, stops, root);
    throw e;
  }
  rig.stop = () => stopAll(rig, stops, root);
  return rig;
}

async function stopAll(rig, stops, root) {
  for (const c of [...rig.clients]) await c.close().catch(() => {});
  if (rig.tool) await rig.tool.stop().catch(() => {});
  for (const s of stops.reverse()) await s();
  rmSync(root, { recursive: true, force: true });
}

// Width and height from a JPEG's first frame header.
export function jpegSize(bytes) {
  for (let i = 2; i + 9 < bytes.length;) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1];
    const length = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker))
      return { width: bytes.readUInt16BE(i + 7), height: bytes.readUInt16BE(i + 5) };
    i += 2 + length;
  }
  return null;
}
