// The page against the binding tool itself (`halvane-binding run` on the local rendezvous and
// account services, in a keychain of its own) reaching the endpoint tool's host with its pattern
// picture on loopback: the address, the password prompt, a wrong password, the session tab, its
// quality, and End, after which the tool's engine log holds the session's report.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { pageSuite, startBindingTool } from "./standin.mjs";

const PASSWORD = "secret-42";
const pages = pageSuite({ before, after, afterEach });
let tool;
let host;
let hostDir;

// The endpoint tool's host; resolves with its nine digits once it is registered.
function startHost(rv) {
  hostDir = mkdtempSync(join(tmpdir(), "halvane-host-"));
  const child = spawn(process.env.HALVANE_ENDPOINT_BIN, ["host", "--rv", rv, "--state", hostDir, "--pattern", "640x360",
    "--password-stdin", "--ask", "none"], { stdio: ["pipe", "pipe", "inherit"] });
  child.stdin.end(`${PASSWORD}\n`);
  return new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the host exited with ${code}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("status 1 ")) resolve({ child, id: line.slice(9).replace(/\D/g, "") });
    });
  });
}

before(async () => {
  tool = await startBindingTool({ signUp: true, bookKeySaved: true });
  host = await startHost(/^(127\.0\.0\.1:\d+)/.exec(tool.rv.listening)[1]);
});
after(async () => {
  host?.child.kill("SIGTERM");
  await tool?.stop();
  if (hostDir) rmSync(hostDir, { recursive: true, force: true });
});

async function eventually(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) assert.fail(`${what} did not happen within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

it("connects with the host's password, shows a good session and reports it when ended", async () => {
  const { page } = await pages.open({ tool, languages: ["en-US"] });
  const box = page.getByTestId("connect-input");
  await box.waitFor({ timeout: 20_000 });
  await box.pressSequentially(host.id);
  assert.equal(await box.inputValue(), `${host.id.slice(0, 3)} ${host.id.slice(3, 6)} ${host.id.slice(6)}`);
  await box.press("Enter");

  const password = page.getByTestId("password-input");
  await password.waitFor({ timeout: 20_000 });
  await password.fill("not-it");
  await page.getByTestId("password-connect").click();
  await page.getByTestId("password-wrong").waitFor({ timeout: 20_000 });
  await password.fill(PASSWORD);
  await page.getByTestId("password-connect").click();

  const screen = page.getByTestId("viewer-screen");
  await screen.waitFor({ timeout: 20_000 });
  const id = await screen.getAttribute("data-session-id");
  assert.match(id, /\S/);
  await eventually(async () => (await page.getByTestId("viewer-quality").getAttribute("data-quality")) === "good", 4_000,
    "a good quality");

  await page.getByTestId("viewer-end").click();
  await eventually(async () => (await screen.count()) === 0, 10_000, "the tab's end");
  const log = join(tool.dir, "tool", "state", "engine.log");
  const line = await eventually(() => {
    const text = existsSync(log) ? readFileSync(log, "utf8") : "";
    return text.split("\n").find((l) => l.includes(`session ${id}: `) && l.endsWith(": reported"));
  }, 15_000, "the session's report line");
  assert.ok(line);
});
