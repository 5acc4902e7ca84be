// This computer's card on the home page against a scripted native side: shown once the book is
// open, named from the book, hidden from its menu with a 6-second undo while the sidebar panel
// stays, and the own-host record's sync failure with its retry.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const OWNER = `${"0123456789abcdef".repeat(2)}-000000000000000a`;
const ME = { id: "acc-1", email: "a@b.c", name: "A B", initials: "AB", address_book: "unlocked",
  totp_enabled: false, can_disable_totp: false };
const STATUS = { address: "123456789", address_mode: "fixed", address_rotates_at: null, online: true,
  region: "eu", rtt_ms: 20, incoming_mode: "on-request", accept_requests: true, allow_agents: true,
  permissions: { screen_recording: true, accessibility: true }, host_key: "hk-1" };
const BOOK = { computers: [{ id: "c1", name: "Desk", os: "Windows", own_host: { host_key: "hk-1" } }] };

function handlers(extra = {}) {
  const script = {
    auth_config: true,
    auth_me: ME,
    engine_config: { host: true, viewer: true },
    engine_host_start: STATUS,
    book_open: { ok: true, owner: OWNER, me: ME },
    book_status: { ok: true, state: "unlocked", recovery: true },
    book_load: { ok: true, version: 1, book: BOOK },
    book_watch: { ok: true },
    book_viewer_key: { ok: true, client_key: null },
    book_recovery_key: { ok: true, recoveryKey: null },
    book_own_host_binding: { ok: true, binding: null },
    ...extra,
  };
  return Object.fromEntries(Object.entries(script).map(([cmd, a]) =>
    [cmd, (args) => (typeof a === "function" ? a(args) : structuredClone(a))]));
}

describe("this-computer card", () => {
  it("is named from the book, hides with an undo of 6 seconds, and the sidebar panel stays", async () => {
    const { page } = await pages.open({ languages: ["en-US"], clock: {}, handlers: handlers() });
    const card = page.getByTestId("this-computer-card");
    await card.getByText("Desk").waitFor();
    assert.equal(await card.getByTestId("this-computer-system").textContent(), "Windows");
    assert.equal(await card.getByTestId("this-computer-card-status").textContent(), "Online");
    await card.getByText("Every connection asks for a confirmation on this computer.").waitFor();
    assert.equal(await card.getByTestId("rotation-ring").count(), 0);

    await card.getByTestId("this-computer-menu").click();
    await card.getByTestId("this-computer-hide").click();
    await card.waitFor({ state: "detached" });
    await page.getByTestId("toast").getByText("This computer is hidden").waitFor();
    await page.getByTestId("toast").getByText("Undo").click();
    await card.waitFor();

    await card.getByTestId("this-computer-menu").click();
    await card.getByTestId("this-computer-hide").click();
    await page.clock.runFor(5500);
    await page.getByTestId("toast").getByText("This computer is hidden").waitFor();
    await page.clock.runFor(600);
    await page.getByTestId("toast").getByText("This computer is hidden").waitFor({ state: "detached" });
    assert.equal(await card.count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("brellix.show-current-computer")), "false");
    await page.getByTestId("this-computer-panel").getByText("123 456 789").waitFor();
    // My computers says where the hidden computer went.
    await page.getByTestId("my-computers").getByTestId("this-computer-hidden").waitFor();
  });

  it("shows a damaged own-host record and runs the reconciliation again on retry", async () => {
    let answer = { ok: false, error: "damaged" };
    const { page, native } = await pages.open({ languages: ["en-US"], handlers: handlers({
      book_own_host_binding: () => answer,
      engine_host_start: { ...STATUS, address_mode: "rotating", address_rotates_at: new Date(Date.now() + 30_000).toISOString() },
    }) });
    const card = page.getByTestId("this-computer-card");
    await card.waitFor();
    await card.getByTestId("rotation-ring").waitFor();
    await native.waitForCall("book_watch");
    await native.emit("engine-host", { host_key: "hk-1" });
    await card.getByText("The address book's record of this computer is damaged.").waitFor();
    answer = { ok: true, binding: null };
    await card.getByTestId("this-computer-sync-retry").click();
    await card.getByTestId("this-computer-sync").waitFor({ state: "detached" });
    assert.equal(native.calls("book_own_host_binding").length, 2);
  });

  it("opens the anti-fraud page of the web site and the access settings from the menu", async () => {
    const { page, native } = await pages.open({ languages: ["en-US"], handlers: handlers({
      "plugin:opener|open_url": () => null,
    }) });
    const card = page.getByTestId("this-computer-card");
    await card.getByTestId("scam-more").click();
    assert.deepEqual(await native.waitForCall("plugin:opener|open_url"), { url: "https://halvane.app/anti-fraud" });
    await card.getByTestId("this-computer-menu").click();
    await card.getByTestId("this-computer-connections").click();
    await page.getByTestId("settings-access").waitFor();
  });

  it("adds this computer back after its deletion from the card's menu, off the excluded list", async () => {
    let saved = null;
    const { page, native } = await pages.open({ languages: ["en-US"], handlers: handlers({
      book_load: { ok: true, version: 1, book: { computers: [], excluded: ["hk-1"] } },
      book_own_host_binding: { ok: true, binding: { host_key: "hk-1" } },
      book_save: (a) => {
        saved = a.book;
        return { ok: true, version: a.expected + 1 };
      },
    }) });
    const card = page.getByTestId("this-computer-card");
    await card.waitFor();
    await native.waitForCall("book_watch");
    await native.emit("engine-host", { host_key: "hk-1" });
    await card.getByTestId("this-computer-menu").click();
    await card.getByTestId("this-computer-restore").click();
    const dialog = page.getByTestId("add-computer");
    assert.equal(await dialog.getByTestId("add-address").inputValue(), "123 456 789");
    await dialog.getByTestId("add-computer-save").click();
    await dialog.waitFor({ state: "detached" });
    await native.waitForCall("book_save");
    assert.deepEqual(saved.excluded, []);
    assert.equal(saved.computers.length, 1);
    assert.equal(saved.computers[0].address, "123456789");
    assert.equal(saved.computers[0].own_host.host_key, "hk-1");
  });
});

describe("block-list sync", () => {
  it("keeps the book's tombstone, adds a new local block, saves the book before the host", async () => {
    const block = (id, fields = {}) => ({ id, key: `k-${id}`, viewer_pk: "ab".repeat(32), account: null,
      device: "phone", since: "2026-01-02T00:00:00Z", reported: false, ...fields });
    const tomb = block("b-1", { unblocked_at: "2026-01-03T00:00:00Z" });
    const exported = [block("b-1"), block("b-2", { reported: true })];
    const { native } = await pages.open({ languages: ["en-US"], handlers: handlers({
      book_load: { ok: true, version: 1, book: { ...BOOK, blocks: [tomb] } },
      book_save: (a) => ({ ok: true, version: a.expected + 1 }),
      engine_blocks_export: (a) => (a.owner === OWNER ? exported : { ok: false, error: "unauthorized" }),
      engine_set_blocks: () => null,
    }) });
    const sent = await native.waitForCall("engine_set_blocks");
    assert.equal(sent.owner, OWNER);
    assert.deepEqual(sent.entries, [block("b-2", { reported: true })]);
    const saved = native.calls("book_save").at(-1);
    assert.deepEqual(saved.book.blocks, [tomb, block("b-2", { reported: true })]);
    const order = native.log.map((c) => c.cmd).filter((c) => c === "book_save" || c === "engine_set_blocks");
    assert.deepEqual(order.slice(-2), ["book_save", "engine_set_blocks"]);

    // Nothing new on the next trigger: neither the book nor the host is written again.
    const saves = native.calls("book_save").length;
    exported.splice(0, 2, block("b-2", { reported: true }));
    await native.emit("engine-blocked", null);
    for (let i = 0; i < 200 && native.calls("engine_blocks_export").length < 2; i++) await new Promise((r) => setTimeout(r, 20));
    assert.equal(native.calls("engine_blocks_export").length, 2);
    assert.equal(native.calls("book_save").length, saves);
    assert.equal(native.calls("engine_set_blocks").length, 1);
  });
});

describe("unblocking", () => {
  it("turns the book's entry into a tombstone after the host unblocks", async () => {
    const entry = { id: "b-1", key: "k-b-1", viewer_pk: "ab".repeat(32), account: null, device: "phone",
      since: "2026-01-02T00:00:00Z", reported: false };
    let blocked = [{ id: "b-1", name: "Bob", device: "phone", since: entry.since, reported: false }];
    const { page, native } = await pages.open({ languages: ["en-US"], handlers: handlers({
      book_load: { ok: true, version: 1, book: { ...BOOK, blocks: [entry] } },
      book_save: (a) => ({ ok: true, version: a.expected + 1 }),
      engine_blocks_export: () => [entry],
      engine_blocked: () => blocked,
      engine_unblock: () => {
        blocked = [];
        return null;
      },
    }) });
    await native.waitForCall("engine_blocks_export");
    await native.emit("menu://settings");
    await page.getByTestId("blocked-unblock").click();
    const saved = await native.waitForCall("book_save", (a) => a.book.blocks?.[0]?.unblocked_at !== undefined);
    assert.equal(saved.book.blocks.length, 1);
    assert.ok(!Number.isNaN(Date.parse(saved.book.blocks[0].unblocked_at)));
    await page.getByText("Bob is unblocked").waitFor();
  });
});
