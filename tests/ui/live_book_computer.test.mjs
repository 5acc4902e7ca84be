// An address-book computer against the binding tool itself (`halvane-binding run` on the
// local rendezvous and account services, under tests/app_account/with_keyring.sh) and a real host
// (`halvane-endpoint host` on the same rendezvous service): added on the Computers page with the
// host's address, it shows as a card; its first connect from the card asks for the password, whose
// offer keeps it in the book; the next connect from the card uses the saved one and asks nothing.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { pageSuite, startBindingTool } from "./standin.mjs";
import { waitUntil } from "../app/rig.mjs";

const pages = pageSuite({ before, after, afterEach });
const skip = process.env.HALVANE_ENDPOINT_BIN ? false : "no halvane-endpoint (HALVANE_ENDPOINT_BIN)";
const HOST_PASSWORD = "loop host passphrase";
const main = { label: "main" };
let tool;
let host;

// `halvane-endpoint host` with a still picture and a password, registered at the tool's
// rendezvous service: its address, and the lines it printed since.
async function startHost(rv) {
  const dir = mkdtempSync(join(tmpdir(), "halvane-book-host-"));
  const child = spawn(process.env.HALVANE_ENDPOINT_BIN,
    ["host", "--rv", rv, "--state", dir, "--pattern", "640x360", "--password-stdin"],
    { stdio: ["pipe", "pipe", "inherit"] });
  child.stdin.end(`${HOST_PASSWORD}\n`);
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (l) => lines.push(l));
  const exited = new Promise((r) => child.once("exit", r));
  const registered = await waitUntil("the host's address", () => lines.find((l) => l.startsWith("status 1 ")), 30_000);
  return {
    address: registered.slice("status 1 ".length).replace(/\D/g, ""),
    lines,
    async stop() {
      child.kill("SIGTERM");
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const sessionsUp = () => host.lines.filter((l) => l === "session up").length;

async function bookComputers() {
  const { owner } = await tool.call(main, "book_open");
  const loaded = await tool.call(main, "book_load", { owner });
  assert.equal(loaded.ok, true, JSON.stringify(loaded));
  return loaded.book?.computers ?? [];
}

before(async () => {
  if (skip) return;
  tool = await startBindingTool({ bookKeySaved: true });
  host = await startHost(/^(127\.0\.0\.1:\d+)/.exec(tool.rv.listening)[1]);
});
after(async () => {
  await host?.stop();
  await tool?.stop();
});

it("adds the host by its address, and with the password saved in the book connects from its card", { skip }, async () => {
  const { page, native } = await pages.open({ tool, languages: ["en-US"], storage: { "brellix.welcomed": "true" } });
  // The versions of the book the page was answered, to know when it has a save of the tool's.
  const loaded = [];
  native.handle("book_load", async (args) => {
    const answer = await tool.call(native, "book_load", args);
    if (answer?.ok) loaded.push(answer.version);
    return answer;
  });
  // The book open and watched before the page writes to it.
  await native.waitForCall("book_watch");
  await page.getByTestId("nav-computers").click({ timeout: 30_000 });
  await page.getByTestId("computers-add").click();
  const grouped = host.address.replace(/(\d{3})(?=\d)/g, "$1 ");
  await page.getByTestId("add-address").fill(grouped);
  await page.getByTestId("add-name").fill("Loop host");
  await page.getByTestId("add-computer-save").click();
  const card = page.getByTestId("computer-card").filter({ hasText: "Loop host" });
  await card.getByText(grouped).waitFor({ timeout: 20_000 });

  const stored = await waitUntil("the computer in the book", async () => (await bookComputers()).find((c) => c.name === "Loop host"));
  assert.equal(stored.address, host.address);
  assert.equal(stored.password, undefined);

  // Its password saved in the book, as another window of this device keeps it; the page's watch
  // loads that version.
  const { owner } = await tool.call(main, "book_open");
  const current = await tool.call(main, "book_load", { owner });
  const book = { ...current.book, computers: current.book.computers.map((c) => (c.id === stored.id ? { ...c, password: HOST_PASSWORD } : c)) };
  const saved = await tool.call(main, "book_save", { owner, expected: current.version, book });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await waitUntil("the page's load of the saved version", () => loaded.includes(saved.version));
  await card.getByText(grouped).waitFor();

  // The connect from the card takes the saved password: no prompt shows at any point.
  await page.evaluate(() => {
    window.__prompted = false;
    new MutationObserver(() => {
      if (document.querySelector("[data-testid=password-input]")) window.__prompted = true;
    }).observe(document.body, { childList: true, subtree: true });
  });
  await card.getByTestId("card-connect").click();
  await page.getByTestId("viewer-screen").waitFor({ timeout: 30_000 });
  await waitUntil("the host's session", () => host.lines.includes("session up"), 30_000);
  assert.equal(await page.evaluate(() => window.__prompted), false);
  // Let in by the password: the host asked nobody.
  assert.equal(host.lines.some((l) => l.startsWith("accept request")), false, host.lines.join("|"));

  await page.getByTestId("viewer-end").click();
  await waitUntil("the host's session ended", () => host.lines.includes("session down"));
});
