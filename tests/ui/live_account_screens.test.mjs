// The account screens against the binding tool itself (`halvane-binding run` on the local
// services, under tests/app_account/with_keyring.sh), as the second device of an account that
// `halvane-device` made with its book, in order: the locked book opened with the recovery key
// typed loosely; another device prompted as soon as it signs in, approved and then removed; a new
// recovery key handed over; the security log and the notifications panel; the feedback.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite, startBindingTool } from "./standin.mjs";
import { startDevice } from "../app_dispatch/device.mjs";
import { mailed } from "../app_dispatch/totp.mjs";
import { waitUntil } from "../app/rig.mjs";

const pages = pageSuite({ before, after, afterEach });
const email = `screens-${process.pid}@example.org`;
const password = "a long passphrase 55";
const main = { label: "main" };
let tool;
let maker;
let laptop;
let recoveryKey;

const open = () => pages.open({ tool, languages: ["en-US"], storage: { "brellix.welcomed": "true" } });
async function go(page, item) {
  await page.getByTestId("account-menu").click({ timeout: 30_000 });
  await page.getByTestId(`menu-${item}`).click();
}
const toolStatus = async () => {
  const { owner } = await tool.call(main, "book_open");
  return tool.call(main, "book_status", { owner });
};

before(async () => {
  tool = await startBindingTool({ signUp: false });
  // The account and its book, made by another device.
  maker = startDevice(tool.account.listening);
  const up = await maker.call("sign_up", { email, password, lang: "en", terms: true, personal_data: true });
  assert.equal(up.ok, true, JSON.stringify(up));
  const verified = await maker.call("verify_email", { pending: up.pending, code: mailed(tool.dir, email) });
  assert.equal(verified.ok, true, JSON.stringify(verified));
  assert.equal((await maker.call("finish_signup", { pending: up.pending, skip: true })).ok, true);
  const setUp = await maker.call("book_setup");
  assert.equal(setUp.ok, true, JSON.stringify(setUp));
  recoveryKey = setUp.recovery;
  assert.equal((await maker.call("recovery_saved", { key: recoveryKey })).ok, true);

  const started = await tool.call(main, "auth_sign_in", { email, password });
  assert.equal(started.ok, true, JSON.stringify(started));
  const signedIn = await tool.call(main, "auth_verify", { challenge: started.challenge, code: "", backup: false });
  assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
});
after(async () => {
  await laptop?.stop();
  await maker?.stop();
  await tool?.stop();
});

it("shows the locked book's code and opens it with the recovery key typed in lower case with blanks", async () => {
  const status = await toolStatus();
  assert.equal(status.state, "locked", JSON.stringify(status));
  const { page } = await open();
  await page.getByTestId("nav-computers").click({ timeout: 30_000 });
  await page.getByTestId("locked-code").getByText(status.code).waitFor({ timeout: 30_000 });
  await page.getByTestId("locked-recovery").click();
  const dialog = page.getByTestId("recovery-dialog");
  await dialog.getByTestId("recovery-input").fill(` ${recoveryKey.toLowerCase().replace(/-/g, " ")} `);
  await dialog.getByTestId("recovery-submit").click();
  await dialog.waitFor({ state: "detached", timeout: 30_000 });
  await page.getByTestId("locked-book").waitFor({ state: "detached", timeout: 30_000 });
  assert.equal((await toolStatus()).state, "unlocked");
});

it("prompts a device that signs in without waiting for the poll, approves it, and removes it", async () => {
  const { page, native } = await open();
  // Right after one of the page's device polls, so that the next is 15 s away.
  const polled = native.calls("devices_list").length;
  await waitUntil("a poll of the devices", () => native.calls("devices_list").length > polled, 30_000);
  laptop = startDevice(tool.account.listening);
  const signedIn = await laptop.call("sign_in", { email, password, code: "", backup: false, device: "Laptop" });
  assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
  const { code } = await laptop.call("book_status");
  const prompt = page.getByTestId("device-prompt");
  await prompt.getByTestId("prompt-code").getByText(code).waitFor({ timeout: 10_000 });
  await prompt.getByTestId("prompt-allow").click();
  await waitUntil("the laptop's book unlocked", async () => (await laptop.call("book_status")).state === "unlocked", 30_000);

  await go(page, "devices");
  const row = page.getByTestId("device-row").filter({ hasText: "Laptop" });
  await row.getByTestId("device-remove").click({ timeout: 20_000 });
  await page.getByTestId("device-remove-confirm").getByTestId("confirm-ok").click();
  await page.getByTestId("toast").getByText("“Laptop” was removed from the account").waitFor({ timeout: 20_000 });
  await row.waitFor({ state: "detached" });
  const listed = await tool.call(main, "devices_list");
  assert.equal(listed.devices.some((d) => d.name === "Laptop"), false, JSON.stringify(listed));

  await page.getByTestId("nav-security-log").click();
  await page.locator("[data-testid=log-row][data-kind=device_removed]").first().waitFor({ timeout: 20_000 });
});

it("makes a new recovery key on the account page and hands it over, after which none is pending", async () => {
  const { page } = await open();
  await go(page, "account");
  await page.getByTestId("row-recovery").getByTestId("recovery-new").click({ timeout: 30_000 });
  await page.getByTestId("recovery-confirm").getByTestId("confirm-ok").click();
  const dialog = page.getByTestId("handoff-dialog");
  await dialog.getByTestId("handoff-key").waitFor({ timeout: 30_000 });
  const { owner } = await tool.call(main, "book_open");
  const pending = await tool.call(main, "book_recovery_key", { owner });
  assert.equal(await dialog.getByTestId("handoff-key").textContent(), pending.recoveryKey);
  assert.notEqual(pending.recoveryKey, recoveryKey);
  await dialog.getByTestId("handoff-saved").check();
  await dialog.getByTestId("handoff-done").click();
  await dialog.waitFor({ state: "detached", timeout: 30_000 });
  assert.deepEqual(await tool.call(main, "book_recovery_key", { owner }), { ok: true, recoveryKey: null });
});

it("merges the account's sign-ins with this computer's events, and lists the waiting device", async () => {
  const local = [{ id: "local-1", at: new Date(Date.now() - 60_000).toISOString(), kind: "request_declined",
    subject: "Bob", address: "123456789", count: null, first_contact: true }];
  const { page } = await pages.open({ tool, languages: ["en-US"],
    storage: { "brellix.welcomed": "true", "brellix.history.security": JSON.stringify(local) } });
  await page.getByTestId("nav-security-log").click({ timeout: 30_000 });
  await page.locator("[data-testid=log-row][data-kind=login]").first().waitFor({ timeout: 30_000 });
  const kinds = await page.getByTestId("log-row").evaluateAll((els) => els.map((e) => e.dataset.kind));
  assert.ok(kinds.includes("request_declined"), kinds.join());
  assert.ok(kinds.includes("device_removed"), kinds.join());

  await page.getByTestId("bell").click();
  await page.getByTestId("notif-item").getByText("New device “Laptop” asks for access to your address book").first()
    .waitFor({ timeout: 20_000 });
});

it("sends the feedback, which the service accepts", async () => {
  const sent = () => tool.account.lines.filter((l) => l.startsWith("request POST /v1/feedback 2"));
  assert.equal(sent().length, 0);
  const { page } = await open();
  await go(page, "feedback");
  const dialog = page.getByTestId("feedback-dialog");
  await dialog.getByTestId("feedback-text").fill("The picture froze once");
  await dialog.getByTestId("feedback-send").click();
  await page.getByTestId("toast").getByText("Thank you! Message sent").waitFor({ timeout: 20_000 });
  await dialog.waitFor({ state: "detached" });
  assert.equal(sent().length, 1, tool.account.lines.filter((l) => l.includes("feedback")).join("\n"));
});
