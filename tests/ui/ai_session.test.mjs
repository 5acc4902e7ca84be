// Running agents in the main window against a scripted native side: approvals asked one after
// another with closing as a denial; tabs opened for an agent (a saved password tried once, a second
// open joining one that waits, a tab the user has open handed over as it is); and a remote tab's
// banner and badge following take-control, give-back, the agent side's corrections and its close.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mounted, pageSuite } from "./standin.mjs";
import { bookOf, computer } from "./computers_script.mjs";
import { signOutFromMenu } from "./account_script.mjs";

const pages = pageSuite({ before, after, afterEach });

async function openHome(handlers = {}) {
  // The page asks for the engine's configuration as it mounts, so every handler is in place
  // before it loads.
  const own = { engine_config: () => ({ host: false, viewer: true }) };
  for (const cmd of ["engine_close", "engine_surface", "engine_overlays", "engine_session_options", "engine_stats",
    "engine_snapshot", "mcp_answer_approval", "mcp_take_control", "mcp_resume", "mcp_catalog", "mcp_open_result"])
    own[cmd] = () => null;
  // Every connection's progress channel, the latest one as `channel`.
  const holder = { opened: null };
  own.engine_connect = (args) => {
    const { opened } = holder;
    opened.channel = opened.native.channel(args.onState.__channel__);
    opened.channels.push(opened.channel);
    return "v1";
  };
  const opened = await pages.open({ languages: ["en-US"], handlers: { ...handlers, ...own } });
  opened.channels = [];
  holder.opened = opened;
  await mounted(opened.page, "connect-input");
  return opened;
}

// An agent's open as the native side asks it: only for a computer of the catalog the page last
// published, and the page publishes once the book is read. Emitted any earlier, the open would
// name a computer the page does not know yet.
async function askOpen(native, request, computerId = "c1") {
  await native.waitForCall("mcp_catalog", (a) => a.computers.some((c) => c.id === computerId));
  await native.emit("mcp-open", { request, computer_id: computerId, agent: "codex" });
}

// A remote tab "v1" in which Claude Code has started working.
async function openAgentTab() {
  const opened = await openHome();
  const { page, native } = opened;
  await page.getByTestId("connect-input").fill("123456789");
  await page.getByTestId("connect-input").press("Enter");
  await until(() => opened.channel);
  await opened.channel.send({ state: "connected", path: "direct", attempt: 1, t_mono_ms: 5, detail: { session_id: "v1" } });
  await page.getByTestId("viewer-screen").waitFor();
  await native.emit("mcp-session", { session: "v1", agent: "claude_code", state: "active", action: null });
  return opened;
}

const AUTH = { state: "auth", attempt: 1, t_mono_ms: 5, detail: {} };
const connected = (detail) => ({ state: "connected", path: "relay", attempt: 1, t_mono_ms: 9, detail });
const TOLD = "codex connected to Computer 0001";

// Lets React render what the last answer changed, so that a notice that should not be there would be.
const rendered = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Within 30 s, as the page's own waits: a loaded machine runs several browsers at once.
async function until(cond) {
  for (const end = Date.now() + 30_000; Date.now() < end && !(await cond());) await new Promise((r) => setTimeout(r, 25));
  assert.ok(await cond());
}

describe("agents in the main window", () => {
  it("asks approvals in arrival order and takes closing as a denial", async () => {
    const { page, native } = await openHome();
    await native.emit("mcp-approve", { id: "a1", name: "claude-code", version: "1.0", path: "/usr/bin/claude" });
    await native.emit("mcp-approve", { id: "a2", name: "cursor", version: "1.0", path: "/opt/cursor" });
    await native.emit("mcp-approve", { id: "a3", name: "my-agent", version: "1.0", path: "/x" });
    const dialog = page.getByTestId("ai-approve");
    await dialog.getByText("Claude Code asks to control your computers").waitFor();
    await dialog.getByText("/usr/bin/claude").waitFor();
    await page.getByTestId("ai-approve-once").click();
    await dialog.getByText("Cursor asks to control your computers").waitFor();
    await page.getByTestId("dialog-close").click();
    await dialog.getByText("my-agent asks to control your computers").waitFor();
    await page.getByTestId("ai-approve-always").click();
    await until(async () => (await page.getByTestId("ai-approve").count()) === 0);
    assert.deepEqual(native.calls("mcp_answer_approval"),
      [{ id: "a1", answer: "once" }, { id: "a2", answer: "deny" }, { id: "a3", answer: "always" }]);
  });

  it("shows the banner and badge, changes them at once on take-control and follows the agent side", async () => {
    const { page, native } = await openAgentTab();
    const banner = page.getByTestId("ai-banner");
    await banner.getByText("AI agent “Claude Code” is in control").waitFor();
    await page.getByTestId("tab-ai-badge").waitFor();
    await native.emit("mcp-session", { session: "v1", agent: "claude_code", state: "active", action: "Clicking OK" });
    await banner.getByText("Clicking OK").waitFor();

    await page.getByTestId("ai-banner-button").click();
    await banner.getByText("The AI waits: you are in control").waitFor();
    assert.equal(await banner.getAttribute("data-paused"), "owner");
    assert.equal(await page.getByTestId("tab-ai-badge").count(), 0);
    assert.deepEqual(await native.waitForCall("mcp_take_control"), { session: "v1" });
    await page.getByText("You’re in control again").waitFor();
    await page.getByTestId("ai-banner-button").click();
    assert.deepEqual(await native.waitForCall("mcp_resume"), { session: "v1" });
    await native.emit("mcp-session", { session: "v1", agent: "claude_code", state: "paused_by_host", action: null });
    await banner.getByText("The person at the computer took the mouse; the AI waits").waitFor();
    await native.emit("mcp-session", { session: "v1", agent: "claude_code", state: "released", action: null });
    await until(async () => (await page.getByTestId("ai-banner").count()) === 0);

    await native.emit("mcp-close", { session: "v1" });
    await until(async () => (await page.getByTestId("viewer-screen").count()) === 0);
    await native.waitForCall("engine_close", (a) => a.id === "v1");
  });

  it("names the agent in a transfer's notice while it works unpaused in the tab", async () => {
    const { page, native } = await openAgentTab();
    await page.getByTestId("tab-ai-badge").waitFor();

    const save = (got) => native.emit("engine-session-control", { id: "v1", key: "transfer",
      value: JSON.stringify({ save: 2, state: "run", got, total: 1000 }) });
    await save(100);
    const saving = page.getByTestId("toast").filter({ hasText: "Saving" });
    assert.equal(await saving.getByTestId("toast-note").textContent(), "AI agent “claude_code”");
    await page.getByTestId("ai-banner-button").click();
    await save(500);
    await saving.getByText("50%").waitFor();
    assert.equal(await saving.getByTestId("toast-note").count(), 0);
  });

  // The notice's button is the way to the tab, so it must not leave it under the page.
  it("brings a tab that opened behind the settings page to the front from its notice", async () => {
    const cases = [
      { name: "an agent's tab", button: "Show", start: async ({ native }) => {
        await askOpen(native, 3);
      } },
      { name: "a tab connected in the background", button: "Open", start: async ({ page }) => {
        await page.getByTestId("nav-home").click();
        await page.getByTestId("connect-input").fill("100000001");
        await page.getByTestId("connect-input").press("Shift+Enter");
      } },
    ];
    for (const c of cases) {
      const opened = await openHome(bookOf([computer(1)]).handlers);
      const { page } = opened;
      await page.evaluate(() => (window.__BRELLIX_FOCUS__ = true));
      await c.start(opened);
      await until(() => opened.channel);
      await page.getByTestId("nav-settings").click();
      await page.getByTestId("settings-page").waitFor();
      await opened.channel.send({ state: "connected", path: "direct", attempt: 1, t_mono_ms: 5, detail: { session_id: "v2" } });
      const notice = page.getByTestId("toast").filter({ has: page.getByRole("button", { name: c.button, exact: true }) });
      await notice.waitFor();
      assert.equal(await page.getByTestId("viewer-screen").count(), 0, c.name);
      await notice.getByRole("button", { name: c.button, exact: true }).click();
      await page.locator('[data-testid="viewer-screen"][data-session-id="v2"]').waitFor();
      assert.equal(await page.getByTestId("settings-page").count(), 0, c.name);
    }
  });

  it("tells of an agent's tab by a system notification while the window lacks the focus, else by a plain toast", async () => {
    for (const granted of [true, false]) {
      const opened = await openHome(bookOf([computer(1)]).handlers);
      const { page, native } = opened;
      native.handle("plugin:notification|is_permission_granted", () => granted);
      native.handle("plugin:notification|request_permission", () => "denied");
      native.handle("plugin:notification|notify", () => null);
      await page.evaluate(() => (window.__BRELLIX_FOCUS__ = false));
      await askOpen(native, 4);
      await until(() => opened.channel);
      await opened.channel.send({ state: "connected", path: "direct", attempt: 1, t_mono_ms: 5, detail: { session_id: "v3" } });
      assert.deepEqual(await native.waitForCall("mcp_open_result"),
        { request: 4, result: { outcome: "session", session: "v3", attached: false } });
      const title = TOLD;
      if (granted) {
        assert.deepEqual(await native.waitForCall("plugin:notification|notify"), { title });
        assert.equal(await page.getByTestId("toast").filter({ hasText: title }).count(), 0);
      } else {
        const notice = page.getByTestId("toast").filter({ hasText: title });
        await notice.waitFor();
        assert.equal(await notice.getByRole("button", { name: "Show", exact: true }).count(), 0);
        assert.deepEqual(native.calls("plugin:notification|notify"), []);
      }
    }
  });

  it("opens an agent's tab with the computer's saved password, tried once, and names a tab the connection leaves unnamed",
    async () => {
      const cases = [
        { name: "saved password", saved: "pw-1", steps: [AUTH, connected({ session_id: "v5" })], passwords: [null, "pw-1"],
          result: { outcome: "session", session: "v5", attached: false } },
        { name: "wrong saved password", saved: "pw-1", steps: [AUTH, AUTH], passwords: [null, "pw-1"],
          result: { outcome: "failed", code: "auth_wrong" } },
        { name: "no saved password", steps: [AUTH], passwords: [null], result: { outcome: "failed", code: "auth_required" } },
        { name: "no session id", steps: [connected({})], passwords: [null],
          result: { outcome: "session", session: "s-100000001-ai5", attached: false } },
      ];
      for (const c of cases) {
        const opened = await openHome(bookOf([computer(1, c.saved ? { password: c.saved } : {})]).handlers);
        const { page, native } = opened;
        await page.evaluate(() => (window.__BRELLIX_FOCUS__ = true));
        await askOpen(native, 5);
        // Each password is a connection of its own.
        for (const [i, step] of c.steps.entries()) {
          await until(() => opened.channels.length > i);
          await opened.channels[i].send(step);
        }
        await until(() => native.calls("mcp_open_result").length > 0);
        assert.deepEqual(native.calls("mcp_open_result"), [{ request: 5, result: c.result }], c.name);
        assert.deepEqual(native.calls("engine_connect").map(({ address, password, relay, computer: id, agent }) =>
          ({ address, password, relay, id, agent })),
        c.passwords.map((password) => ({ address: "100000001", password, relay: false, id: "c1", agent: "codex" })), c.name);
        const told = page.getByTestId("toast").filter({ hasText: TOLD });
        if (c.result.outcome !== "session") {
          await rendered(page);
          assert.equal(await told.count(), 0, c.name);
          continue;
        }
        await told.getByRole("button", { name: "Show", exact: true }).click();
        await page.locator(`[data-testid="viewer-screen"][data-session-id="${c.result.session}"]`).waitFor();
        await page.getByTestId("ai-banner").getByText("AI agent “Codex” is in control").waitFor();
      }
    });

  it("answers a second open of a computer whose person is being asked at once, then both with the one tab", async () => {
    const opened = await openHome(bookOf([computer(1)]).handlers);
    const { page, native } = opened;
    const results = () => native.calls("mcp_open_result");
    await askOpen(native, 8);
    await until(() => opened.channel);
    await opened.channel.send({ state: "awaiting_host", attempt: 1, t_mono_ms: 5, detail: {} });
    await until(() => results().length === 1);
    await askOpen(native, 9);
    await until(() => results().length === 2);
    await opened.channel.send(connected({ session_id: "v6" }));
    await until(() => results().length === 4);
    const session = { outcome: "session", session: "v6", attached: false };
    assert.deepEqual(results(), [{ request: 8, result: { outcome: "waiting" } }, { request: 9, result: { outcome: "waiting" } },
      { request: 8, result: session }, { request: 9, result: session }]);
    assert.equal(native.calls("engine_connect").length, 1);
    assert.equal(await page.getByTestId("tab-session").count(), 1);
  });

  it("answers an open of a computer whose tab the user has open with that tab, attached, and tells nothing", async () => {
    const opened = await openHome(bookOf([computer(1)]).handlers);
    const { page, native } = opened;
    await page.evaluate(() => (window.__BRELLIX_FOCUS__ = true));
    await page.getByTestId("connect-input").fill("100000001");
    await page.getByTestId("connect-input").press("Enter");
    await until(() => opened.channel);
    await opened.channel.send(connected({ session_id: "v7" }));
    await page.locator('[data-testid="viewer-screen"][data-session-id="v7"]').waitFor();
    await askOpen(native, 12);
    assert.deepEqual(await native.waitForCall("mcp_open_result"),
      { request: 12, result: { outcome: "session", session: "v7", attached: true } });
    assert.equal(native.calls("engine_connect").length, 1);
    await rendered(page);
    assert.equal(await page.getByTestId("toast").filter({ hasText: TOLD }).count(), 0);
  });

  it("publishes the computers once the book is read, answers an open for a computer it does not know, and lists none after a sign-out", async () => {
    // The book's read waits for the case, so that a list published before it would come first.
    const book = bookOf([computer(1)]).handlers;
    let read;
    const readable = new Promise((resolve) => (read = resolve));
    let signedIn = true;
    const { page, native } = await openHome({ ...book,
      auth_me: () => (signedIn ? book.auth_me() : null),
      auth_sign_out: () => {
        signedIn = false;
        return null;
      },
      book_load: async (a) => readable.then(() => book.book_load(a)) });
    await native.waitForCall("book_load");
    read();
    assert.deepEqual(await native.waitForCall("mcp_catalog"), { computers: [{ id: "c1", name: "Computer 0001", os: "" }] });
    await native.emit("mcp-open", { request: 7, computer_id: "c-gone", agent: "codex" });
    assert.deepEqual(await native.waitForCall("mcp_open_result"),
      { request: 7, result: { outcome: "failed", code: "not_found" } });
    await signOutFromMenu(page);
    await native.waitForCall("mcp_catalog", (a) => a.computers.length === 0);
  });

  it("tells the system about an approval when the window lacks the focus, and asks it anyway", async () => {
    const { page, native } = await openHome();
    native.handle("plugin:notification|notify", () => null);
    await page.evaluate(() => (window.__BRELLIX_FOCUS__ = false));
    await native.emit("mcp-approve", { id: "b1", name: "claude_code", version: "1.0", path: "/usr/bin/claude" });
    assert.deepEqual(await native.waitForCall("plugin:notification|notify"),
      { title: "claude_code asks to control your computers" });
    await page.getByTestId("ai-approve").getByText("Claude Code asks to control your computers").waitFor();
  });
});
