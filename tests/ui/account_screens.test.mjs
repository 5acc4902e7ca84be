// The account screens against a scripted account side on the page's clock: the locked book, the
// new-device prompt and its banners, the answers' toasts, the devices page, the notifications
// panel, the recovery-key dialogs and the feedback dialog.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const OWNER = `${"0123456789abcdef".repeat(2)}-000000000000000b`;
const ME = { id: "acc-1", email: "ann@example.org", name: "Ann", initials: "A", totp_enabled: false,
  can_disable_totp: false };
const NOW = Date.parse("2026-06-01T12:00:00Z");
const ago = (ms) => new Date(NOW - ms).toISOString();

const pending = (id, name, code) => ({ id, name, platform: "android", status: "pending", code, created_at: ago(60_000),
  last_seen_at: ago(60_000), current: false });
const THIS = { id: "d-this", name: "Desk", platform: "linux", status: "active", code: "", created_at: ago(86_400_000),
  last_seen_at: ago(1000), current: true };
const OTHER = { id: "d-old", name: "Old laptop", platform: "macos", status: "active", code: "",
  created_at: ago(30 * 86_400_000), last_seen_at: ago(3 * 86_400_000), current: false };

// The account side: each entry an answer, a function of the arguments, or a list taken in turn.
function account(answers = {}) {
  const script = {
    auth_config: true,
    auth_me: ME,
    book_open: { ok: true, owner: OWNER, me: ME },
    book_status: { ok: true, state: "unlocked", recovery: true },
    book_load: { ok: true, version: 1, book: {} },
    book_watch: { ok: true },
    book_viewer_key: { ok: true, client_key: null },
    book_recovery_key: { ok: true, recoveryKey: null },
    devices_list: { ok: true, devices: [THIS, OTHER] },
    notifications_list: { ok: true, notifications: [] },
    security_log: { ok: true, events: [] },
    ...answers,
  };
  const handlers = {};
  for (const [cmd, answer] of Object.entries(script))
    handlers[cmd] = (args) => {
      let a = answer;
      if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
      return typeof a === "function" ? a(args) : a;
    };
  return handlers;
}

async function open(answers, storage = {}) {
  const opened = await pages.open({ languages: ["en-US"], clock: { time: NOW },
    storage: { "brellix.welcomed": "true", ...storage }, handlers: account(answers) });
  await opened.page.getByTestId("account-menu").waitFor();
  return opened;
}

async function go(page, item) {
  await page.getByTestId("account-menu").click();
  await page.getByTestId(`menu-${item}`).click();
}

const toast = (page, text) => page.getByTestId("toast").getByText(text).waitFor();

describe("a locked book", () => {
  it("shows its code and only the waiting note, prompts nothing and lists no devices", async () => {
    const { page, native } = await open({ book_status: { ok: true, state: "locked", code: "042 917", recovery: true },
      devices_list: { ok: true, devices: [pending("p1", "Phone", "111 222")] } });
    await page.getByTestId("nav-computers").click();
    assert.equal(await page.getByTestId("locked-code").textContent(), "042 917");
    await go(page, "devices");
    await page.getByTestId("devices-locked").getByText("This device is still waiting for approval").waitFor();
    await go(page, "account");
    await page.getByTestId("row-devices").getByText("This device is still waiting for approval").waitFor();
    await page.clock.runFor(20_000);
    assert.equal(await page.getByTestId("device-prompt").count(), 0);
    assert.equal(await page.getByTestId("device-list").count(), 0);
    assert.equal(native.calls("devices_list").length, 0);
  });

  it("refuses a wrong key, says when there were too many, and opens with a key typed loosely", async () => {
    const typed = "abcd efgh ijkl mnop qrst uvwx yz";
    const { page, native } = await open({
      book_status: [{ ok: true, state: "locked", code: "042 917", recovery: true },
        { ok: true, state: "locked", code: "042 917", recovery: true },
        { ok: true, state: "unlocked", recovery: true }],
      book_recover: [{ ok: false, error: "invalid-code" }, { ok: false, error: "rate-limited" }, { ok: true }],
    });
    await page.getByTestId("nav-computers").click();
    await page.getByTestId("locked-recovery").click();
    const dialog = page.getByTestId("recovery-dialog");
    assert.equal(await dialog.getByTestId("recovery-submit").isDisabled(), true);
    await dialog.getByTestId("recovery-input").fill("wrong");
    await dialog.getByTestId("recovery-input").press("Enter");
    await dialog.getByText("This key doesn’t fit. Check it for typos.").waitFor();
    await dialog.getByTestId("recovery-submit").click();
    await dialog.getByText("Too many attempts. Try again later.").waitFor();
    await dialog.getByTestId("recovery-input").fill(typed);
    await dialog.getByTestId("recovery-submit").click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(native.calls("book_recover").map((a) => a.key), ["wrong", "wrong", typed]);
    await page.getByTestId("locked-book").waitFor({ state: "detached" });
  });
});

describe("the new-device prompt", () => {
  it("puts a closed request aside as a banner and prompts the next one at once", async () => {
    const { page } = await open({ devices_list: { ok: true,
      devices: [THIS, pending("p1", "Phone", "111 222"), pending("p2", "Tablet", "333 444")] } });
    const prompt = page.getByTestId("device-prompt");
    assert.equal(await prompt.getByTestId("prompt-code").textContent(), "111 222");
    await prompt.getByTestId("dialog-close").click();
    await prompt.getByTestId("prompt-code").getByText("333 444").waitFor();
    const banner = page.getByTestId("device-banner");
    await banner.getByText("New device “Phone” asks for access to your address book").waitFor();
    assert.equal(await banner.count(), 1);
  });

  it("tells a request answered elsewhere apart from the prompt, but not from the devices page", async () => {
    const { page, native } = await open({
      devices_list: [{ ok: true, devices: [THIS, pending("p1", "Phone", "111 222"), pending("p2", "Tablet", "333 444")] },
        { ok: true, devices: [THIS, pending("p2", "Tablet", "333 444")] }],
      device_approve: { ok: false, error: "not-found" },
    });
    await page.getByTestId("device-prompt").getByTestId("prompt-allow").click();
    await toast(page, "The request from “Phone” was already answered on another device");
    assert.deepEqual(native.calls("device_approve")[0], { id: "p1", code: "111 222" });
    // The next request is prompted; put it aside and answer it from the list.
    await page.getByTestId("device-prompt").getByTestId("prompt-code").getByText("333 444").waitFor();
    await page.getByTestId("device-prompt").getByTestId("dialog-close").click();
    await go(page, "devices");
    const row = page.locator("[data-testid=device-row][data-device=p2]");
    await row.getByTestId("device-allow").click();
    await toast(page, "Couldn’t answer the device. Try again");
  });

  it("prompts a device at once when the devices change, without the 15-second refresh", async () => {
    const { page, native } = await open({ devices_list: [{ ok: true, devices: [THIS] },
      { ok: true, devices: [THIS, pending("p9", "Laptop", "555 666")] }] });
    await native.waitForCall("book_watch");
    await page.getByTestId("account-menu").waitFor();
    await native.emit("devices-changed", {});
    await page.getByTestId("device-prompt").getByText("555 666").waitFor();
  });
});

describe("the devices page", () => {
  it("orders the list and offers no removal for this device; removal says so", async () => {
    const { page, native } = await open({ devices_list: { ok: true, devices: [OTHER, THIS, pending("p1", "Phone", "1")] },
      device_remove: { ok: true } });
    await page.getByTestId("device-prompt").getByTestId("dialog-close").click();
    await go(page, "devices");
    const rows = page.getByTestId("device-row");
    await rows.nth(2).waitFor();
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.device)), ["p1", "d-this", "d-old"]);
    assert.equal(await rows.nth(1).getByTestId("device-remove").count(), 0);
    assert.equal(await rows.nth(0).getByTestId("device-remove").count(), 0);
    assert.doesNotMatch(await rows.nth(1).getByTestId("device-detail").textContent(), /active/);
    await rows.nth(2).getByTestId("device-remove").click();
    await page.getByTestId("device-remove-confirm").getByTestId("confirm-ok").click();
    await toast(page, "“Old laptop” was removed from the account");
    assert.deepEqual(native.calls("device_remove"), [{ id: "d-old" }]);
  });
});

describe("the notifications panel", () => {
  it("has no badge when empty; after Mark all as read a new notification is unread again", async () => {
    const note = (id) => ({ id, kind: "device-approved", at: ago(5000), device: "Phone" });
    const { page } = await open({ notifications_list: [{ ok: true, notifications: [] },
      { ok: true, notifications: [note("1")] }, { ok: true, notifications: [note("2"), note("1")] }] });
    await page.getByTestId("bell").click();
    await page.getByTestId("notif-empty").getByText("No new notifications").waitFor();
    assert.equal(await page.getByTestId("bell-badge").count(), 0);
    assert.equal(await page.getByTestId("bell").getAttribute("aria-label"), "Notifications");

    await page.clock.runFor(120_000);
    await page.getByTestId("bell-badge").getByText("1").waitFor();
    await page.getByTestId("notif-read-all").click();
    await page.getByTestId("bell-badge").waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("notif-unread").count(), 0);

    await page.clock.runFor(120_000);
    await page.getByTestId("bell-badge").getByText("1").waitFor();
    assert.deepEqual(await page.locator("[data-unread]").evaluateAll((els) => els.map((e) => e.dataset.id)), ["account-2"]);
    assert.equal(await page.getByTestId("bell").getAttribute("aria-label"), "Notifications: 1 new");
  });
});

describe("the recovery-key hand-off", () => {
  it("cannot be dismissed, and stays with its error when the confirmation fails", async () => {
    const KEY = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ";
    let saved = false;
    const { page, native } = await open({ book_recovery_key: () => ({ ok: true, recoveryKey: saved ? null : KEY }),
      book_recovery_key_saved: [{ ok: false, error: "network" }, () => {
        saved = true;
        return { ok: true };
      }] });
    const dialog = page.getByTestId("handoff-dialog");
    assert.equal(await dialog.getByTestId("handoff-key").textContent(), KEY);
    assert.equal(await dialog.getByTestId("dialog-close").count(), 0);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    assert.equal(await dialog.getByTestId("handoff-done").isDisabled(), true);
    await dialog.getByTestId("handoff-saved").check();
    await dialog.getByTestId("handoff-done").click();
    await dialog.getByTestId("handoff-error").getByText("No connection to the server. Try again.").waitFor();
    await dialog.getByTestId("handoff-done").click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(native.calls("book_recovery_key_saved").map((a) => a.key), [KEY, KEY]);
  });
});

describe("the feedback dialog", () => {
  it("sends nothing for blanks, keeps the text when a send fails, and sends it trimmed", async () => {
    const { page, native } = await open({ feedback_send: [{ ok: false, error: "network" }, { ok: true }] });
    await go(page, "feedback");
    const dialog = page.getByTestId("feedback-dialog");
    await dialog.getByTestId("feedback-text").fill("   ");
    await dialog.getByTestId("feedback-send").click();
    await dialog.getByTestId("feedback-empty").waitFor();
    assert.equal(native.calls("feedback_send").length, 0);

    await dialog.getByTestId("feedback-text").fill("  the picture froze  ");
    await dialog.getByTestId("feedback-contact").check();
    await dialog.getByTestId("feedback-send").click();
    await native.waitForCall("feedback_send");
    await page.waitForFunction(() => !document.querySelector("[data-testid=feedback-send]").disabled);
    // Closed and opened again, the form is as it was.
    await dialog.getByTestId("dialog-close").click();
    await go(page, "feedback");
    assert.equal(await dialog.getByTestId("feedback-text").inputValue(), "  the picture froze  ");
    await dialog.getByTestId("feedback-send").click();
    await toast(page, "Thank you! Message sent");
    await dialog.waitFor({ state: "detached" });
    const sent = native.calls("feedback_send");
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[1], { message: "the picture froze", contactOk: true, attach: false, lang: "en" });
  });
});

describe("the security log", () => {
  it("merges this computer's events with the account's, drops unknown kinds and offers no report", async () => {
    const local = [{ id: "local-1", at: ago(2 * 3600_000), kind: "request_declined", subject: "Bob", address: "123456789",
      count: null, first_contact: true }];
    const { page, native } = await open({ security_log: { ok: true, events: [
      { id: "7", kind: "login", at: ago(3600_000), ip: "10.0.0.9", device: "" },
      { id: "8", kind: "future-kind", at: ago(1000), ip: "", device: "" },
      { id: "9", kind: "device-removed", at: ago(3 * 3600_000), ip: "", device: "Old laptop" }] } },
    { "brellix.history.security": JSON.stringify(local) });
    await page.getByTestId("nav-security-log").click();
    const rows = page.getByTestId("log-row");
    await rows.nth(2).waitFor();
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.kind)),
      ["login", "request_declined", "device_removed"]);
    await rows.nth(0).getByText("From address 10.0.0.9").waitFor();
    await rows.nth(1).getByText("“Bob” from address 123 456 789").waitFor();
    await rows.nth(1).getByTestId("log-first").getByText("First contact").waitFor();
    assert.equal(await page.getByRole("button", { name: "Report" }).count(), 0);
    assert.equal(native.calls("security_log").length >= 1, true);
  });
});

describe("the account page", () => {
  it("makes a new recovery key after the confirmation and hands it over; a failure says so", async () => {
    const KEY = "QRST-UVWX-YZ23-4567-ABCD-EFGH-IJ";
    let made = 0;
    const { page, native } = await open({
      book_new_recovery: [{ ok: false, error: "network" }, () => {
        made += 1;
        return { ok: true };
      }],
      book_recovery_key: () => ({ ok: true, recoveryKey: made ? KEY : null }),
    });
    await go(page, "account");
    const row = page.getByTestId("row-recovery");
    await row.getByText("Created").waitFor();
    await row.getByTestId("recovery-new").click();
    await page.getByTestId("recovery-confirm").getByTestId("confirm-ok").click();
    await toast(page, "Couldn’t create the key. Check the internet connection and try again");
    assert.equal(await page.getByTestId("handoff-dialog").count(), 0);
    await row.getByTestId("recovery-new").click();
    await page.getByTestId("recovery-confirm").getByTestId("confirm-ok").click();
    await page.getByTestId("handoff-dialog").getByTestId("handoff-key").getByText(KEY).waitFor();
    assert.equal(native.calls("book_new_recovery").length, 2);
    assert.equal(native.calls("book_new_recovery")[1].owner, OWNER);
  });
});
