// The installer commands as `halvane-binding run` serves them, against a fresh home: the client
// list's shape, a client outside the five refused before anything runs, and Cursor connected and
// disconnected with the skill the build puts beside the program.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBindingTool } from "./binding_tool.mjs";

const main = { label: "main" };
let tool;
let home;

before(async () => {
  home = mkdtempSync(join(tmpdir(), "halvane-ai-home-"));
  tool = await startBindingTool({ signUp: false,
    env: { HOME: home, XDG_CONFIG_HOME: join(home, ".config"), CODEX_HOME: join(home, ".codex") } });
});
after(async () => {
  await tool?.stop();
  rmSync(home, { recursive: true, force: true });
});

describe("installer commands", () => {
  it("lists the five clients in their order", async () => {
    const list = await tool.call(main, "mcp_clients");
    assert.deepEqual(list.map((t) => t.client), ["claude-code", "claude-desktop", "codex", "cursor", "openclaw"]);
    for (const t of list) assert.deepEqual(Object.keys(t).sort(), ["client", "connected", "found"]);
    assert.equal(list.find((t) => t.client === "cursor").connected, false);
  });

  it("refuses a client outside the five", async () => {
    await assert.rejects(tool.call(main, "mcp_install", { client: "vscode" }),
      (e) => e.startsWith("invalid args `client` for command `mcp_install`: unknown variant `vscode`"));
    assert.equal(existsSync(join(home, ".agents")), false);
  });

  it("connects and disconnects Cursor", async () => {
    const file = join(home, ".cursor", "mcp.json");
    const preview = await tool.call(main, "mcp_install_preview", { client: "cursor" });
    assert.equal(existsSync(file), false);
    const changes = await tool.call(main, "mcp_install", { client: "cursor" });
    assert.deepEqual(changes, preview);
    assert.deepEqual(changes.map((c) => c.kind), ["file", "skill"]);
    const written = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(written.mcpServers.halvane.args, ["--mcp"]);
    assert.equal(written.mcpServers.halvane.command, process.env.HALVANE_BINDING_BIN.replace(/\/+/g, "/"));
    assert.match(readFileSync(join(home, ".agents", "skills", "halvane", "SKILL.md"), "utf8"), /^---\nname: halvane/);
    assert.equal((await tool.call(main, "mcp_clients")).find((t) => t.client === "cursor").connected, true);
    const snippet = JSON.parse(await tool.call(main, "mcp_snippet"));
    assert.deepEqual(snippet.mcpServers.halvane, written.mcpServers.halvane);

    const removed = await tool.call(main, "mcp_uninstall", { client: "cursor" });
    assert.deepEqual(removed.map((c) => c.kind), ["file", "skill"]);
    assert.equal(readFileSync(file, "utf8"), "{\n  \"mcpServers\": {}\n}");
    assert.equal(existsSync(join(home, ".agents", "skills", "halvane")), false);
  });

  it("answers the snippet on the main thread while the client list waits on a slow login shell", async (t) => {
    const shell = execFileSync("getent", ["passwd", String(process.getuid())], { encoding: "utf8" }).trim().split(":").pop();
    if (!shell.endsWith("/bash")) return t.skip("the login shell is not bash");
    // Every tool lookup past ~/.local/bin goes through the login shell, which now takes a while.
    writeFileSync(join(home, ".bash_profile"), "sleep 2\n");
    try {
      const order = [];
      const clients = tool.call(main, "mcp_clients").then(() => order.push("clients"));
      await tool.call(main, "mcp_snippet").then(() => order.push("snippet"));
      await clients;
      assert.deepEqual(order, ["snippet", "clients"]);
    } finally {
      rmSync(join(home, ".bash_profile"));
    }
  });
});
