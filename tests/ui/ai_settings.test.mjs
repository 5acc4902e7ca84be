// The "AI agents" settings section against a scripted native side: the on switch only through its
// warning, the client rows and their buttons, the preview that drops a late reply for another
// client and keeps a failed connect open, and the journal newest first.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mounted, pageSuite } from "./standin.mjs";
import { bookOf, computer } from "./computers_script.mjs";

const pages = pageSuite({ before, after, afterEach });

const STATUS = { supported: true, enabled: false, clients: [], allowed: [], upload_roots: [],
  download_dir: "/home/u/Downloads/Halvane", full_log: false, channel: "x" };
const TARGETS = [
  { client: "claude-code", found: true, connected: false },
  { client: "claude-desktop", found: false, connected: false },
  { client: "codex", found: true, connected: true },
  { client: "cursor", found: false, connected: false },
  { client: "openclaw", found: true, connected: false },
];
const CHANGES = [
  { kind: "file", path: "/home/u/.cursor/mcp.json", after: "{\n  \"mcpServers\": {}\n}" },
  { kind: "command", program: "claude", args: ["mcp", "add", "halvane"] },
  { kind: "skill", to: "/home/u/.agents/skills/halvane" },
];

async function openSection(handlers = {}, options = {}) {
  let status = { ...STATUS };
  const opened = await pages.open({ languages: ["en-US"], ...options, handlers: {
    mcp_status: () => status,
    mcp_set_enabled: ({ on }) => (status = { ...status, enabled: on }),
    mcp_clients: () => TARGETS,
    mcp_snippet: () => "{\n  \"mcpServers\": {}\n}",
    mcp_journal: () => [],
    ...handlers,
  } });
  if (options.pausedAt) {
    await mounted(opened.page, "nav-settings");
    await opened.page.getByTestId("nav-settings").click();
    await mounted(opened.page, "ai-enable");
  } else {
    await opened.native.waitForCall("set_shell_texts");
    await opened.native.emit("menu://settings");
  }
  await opened.page.getByTestId("ai-settings").waitFor();
  await opened.page.getByTestId("ai-enable").waitFor();
  return { ...opened, setStatus: (s) => (status = { ...status, ...s }) };
}

// Waits for a condition on the native side's record.
async function until(cond) {
  for (let i = 0; i < 400 && !cond(); i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(cond());
}

const checked = (page, id, on) => page.waitForFunction(([i, v]) =>
  document.querySelector(`[data-testid="${i}"]`)?.checked === v, [id, on]);

describe("ai settings", () => {
  it("turns agents on only through the warning", async () => {
    const { page, native } = await openSection();
    await page.getByTestId("ai-enable").click();
    await page.getByTestId("ai-warn").waitFor();
    await page.getByTestId("dialog-close").click();
    await checked(page, "ai-enable", false);
    assert.equal(native.calls("mcp_set_enabled").length, 0);

    await page.getByTestId("ai-enable").click();
    await page.getByTestId("ai-warn-ok").click();
    assert.deepEqual(await native.waitForCall("mcp_set_enabled"), { on: true });
    await checked(page, "ai-enable", true);
    await page.getByTestId("ai-client-codex").waitFor();
    assert.equal(await page.getByTestId("ai-client-codex").getAttribute("data-connected"), "true");
    assert.equal(await page.getByTestId("ai-client-cursor").getByRole("button", { name: "Connect" }).isDisabled(), true);
    await page.getByText("Another client: paste into its MCP settings").waitFor();
    await page.getByText("Agents have done nothing yet").waitFor();
  });

  it("revokes allowed programs one after another and disconnects connected clients", async () => {
    const allowed = [{ name: "claude_code", path: "/bin/claude", at: "x" }, { name: "Claude Code", path: "/b", at: "y" }];
    const { page, native } = await openSection({
      mcp_status: () => ({ ...STATUS, enabled: true, clients: allowed }),
      mcp_revoke_client: ({ path }) => ({ ...STATUS, enabled: true, clients: allowed.filter((c) => c.path !== path) }),
      mcp_uninstall: () => [],
    });
    const row = page.getByTestId("ai-client-claude-code");
    await row.getByText("found · already allowed").waitFor();
    await row.getByRole("button", { name: "Revoke" }).click();
    const calls = () => native.calls("mcp_revoke_client");
    await until(() => calls().length >= 2);
    assert.deepEqual(calls(), [{ name: "claude_code", path: "/bin/claude" }, { name: "Claude Code", path: "/b" }]);
    await page.getByTestId("ai-client-codex").getByRole("button", { name: "Disconnect" }).click();
    assert.deepEqual(await native.waitForCall("mcp_uninstall"), { client: "codex" });
  });

  it("previews a connect, drops a late reply for another client and keeps a failed connect open", async () => {
    let late;
    const { page, native } = await openSection({
      mcp_status: () => ({ ...STATUS, enabled: true }),
      mcp_install_preview: ({ client }) => (client === "claude-code"
        ? new Promise((r) => (late = r)) : CHANGES),
      mcp_install: () => {
        throw "`openclaw` did not finish within 60 s. In a terminal: openclaw mcp set halvane '{}'";
      },
    });
    await page.getByTestId("ai-client-claude-code").getByRole("button", { name: "Connect" }).click();
    await page.getByTestId("ai-preview").waitFor();
    assert.equal(await page.getByTestId("ai-preview-apply").isDisabled(), true);
    await page.getByTestId("dialog-close").click();
    await page.getByTestId("ai-client-openclaw").getByRole("button", { name: "Connect" }).click();
    await page.getByText("/home/u/.cursor/mcp.json").waitFor();
    late([{ kind: "skill", to: "/late" }]);
    await page.getByText("claude mcp add halvane").waitFor();
    await page.getByText("Skill for the agent: /home/u/.agents/skills/halvane").waitFor();
    assert.equal(await page.getByText("Skill for the agent: /late").count(), 0);
    await page.getByTestId("ai-preview-apply").click();
    assert.deepEqual(await native.waitForCall("mcp_install"), { client: "openclaw" });
    await page.getByTestId("ai-preview-error").getByText("Could not connect").waitFor();
    await page.getByTestId("ai-preview-error").getByText("did not finish within 60 s", { exact: false }).waitFor();
    assert.equal(await page.getByTestId("ai-preview").isVisible(), true);
  });

  it("shows the journal newest first, raw times as they are", async () => {
    const { page, native } = await openSection({
      mcp_status: () => ({ ...STATUS, enabled: true }),
      mcp_journal: () => [
        { t: "2026-03-07 09.05.00", computer: "main", action: "act", summary: "click", result: "ok" },
        { t: "not a time", computer: "main", action: "open_session", result: "denied" },
      ],
    });
    const rows = page.getByTestId("ai-journal").locator("li");
    await rows.first().waitFor();
    assert.match(await rows.nth(0).innerText(), /not a time[\s\S]*open_session[\s\S]*denied/);
    assert.match(await rows.nth(1).innerText(), /main · act click[\s\S]*ok/);
    assert.deepEqual(native.calls("mcp_journal")[0], { limit: 200 });
  });

  it("fetches the journal every 5 s while the page shows it and no more once it is left, times told from now",
    async () => {
      const now = new Date(2026, 2, 7, 9, 10, 0);
      const { page, native } = await openSection({
        mcp_status: () => ({ ...STATUS, enabled: true }),
        mcp_journal: () => [{ t: "2026-03-07 09.05.00", computer: "main", action: "act", result: "ok" }],
      }, { pausedAt: now });
      await mounted(page, "ai-journal");
      assert.equal(await page.getByTestId("ai-journal").locator("time").innerText(), "5 minutes ago");
      const fetched = () => native.calls("mcp_journal").length;
      const first = fetched();
      for (const n of [1, 2]) {
        await page.clock.runFor(5_000);
        await until(() => fetched() === first + n);
      }
      await page.getByTestId("nav-home").click();
      await page.getByTestId("ai-settings").waitFor({ state: "detached" });
      await page.clock.runFor(30_000);
      assert.equal(fetched(), first + 2);
    });

  it("lists the book's computers as the book opens, noting that agents see none until one is allowed", async () => {
    const { page, native } = await openSection({
      ...bookOf([computer(1), computer(2), computer(3)]).handlers,
      mcp_status: () => ({ ...STATUS, enabled: true }),
      mcp_set_access: ({ computerId, on }) => ({ ...STATUS, enabled: true, allowed: on ? [computerId] : [] }),
    });
    await page.getByTestId("ai-no-access").getByText("Agents cannot see any computer yet").waitFor();
    await page.getByTestId("ai-access-c2").click();
    assert.deepEqual(await native.waitForCall("mcp_set_access"), { computerId: "c2", on: true });
    await page.getByTestId("ai-no-access").waitFor({ state: "detached" });
    await checked(page, "ai-access-c2", true);
  });

  it("adds an upload folder once and always sends the download folder as null", async () => {
    let chosen = "/home/u/Work";
    const { page, native } = await openSection({
      mcp_status: () => ({ ...STATUS, enabled: true, upload_roots: ["/home/u/Shared"] }),
      "plugin:dialog|open": () => chosen,
      mcp_set_folders: ({ uploadRoots }) => ({ ...STATUS, enabled: true, upload_roots: uploadRoots }),
    });
    const add = page.getByRole("button", { name: "Add a folder" });
    chosen = "/home/u/Shared";
    await add.click();
    await native.waitForCall("plugin:dialog|open");
    chosen = "/home/u/Work";
    await add.click();
    assert.deepEqual(await native.waitForCall("mcp_set_folders"), { uploadRoots: ["/home/u/Shared", "/home/u/Work"], downloadDir: null });
    await page.getByText("/home/u/Work").waitFor();
    await page.getByRole("button", { name: "Remove /home/u/Shared" }).click();
    await until(() => native.calls("mcp_set_folders").length === 2);
    assert.deepEqual(native.calls("mcp_set_folders"), [
      { uploadRoots: ["/home/u/Shared", "/home/u/Work"], downloadDir: null },
      { uploadRoots: ["/home/u/Work"], downloadDir: null },
    ]);
  });
});
