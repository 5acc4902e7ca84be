// The real application's account screens as the second device of an account that halvane-device
// made with its book, in one walk: signed in through the sign-in screen, the locked-book card and
// the recovery dialog that opens the book; the recovery key's hand-off from the account page's
// "New key"; another device's prompt, put aside as a banner, and the devices page; the security
// log and the notifications panel; the feedback dialog. Each screen is grabbed from X and must not
// be of one colour.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startRig, waitUntil } from "./rig.mjs";
import { startDevice } from "../app_dispatch/device.mjs";

// run.sh over every file runs this one only when given the device tool.
const skip = process.env.HALVANE_DEVICE ? false : "no halvane-device (HALVANE_DEVICE)";
const email = `screens-walk-${process.pid}@example.org`;
const password = "a long passphrase 55";
let rig;
let maker;
let laptop;
let recoveryKey;

const sel = (id) => `[data-testid="${id}"]`;
const present = (css) => rig.page.exec("return document.querySelector(arguments[0]) !== null", css);
// A wait that failed says what the page showed instead.
const showing = (e) => rig.page.exec("return document.body.innerText").then((t) => {
  throw new Error(`${e.message}; the page shows: ${t.replace(/\s+/g, " ").slice(0, 600)}`);
});
const shown = (id, ms = 30_000) => waitUntil(`${id} shown`, () => present(sel(id)), ms).catch(showing);
const gone = (id, ms = 30_000) => waitUntil(`${id} gone`, async () => !(await present(sel(id))), ms);
const click = (css) => rig.page.click(css);
// The top bar's account menu, once no toast lies over it.
async function menu(item) {
  await gone("toast");
  await click(sel("account-menu"));
  await click(sel(`menu-${item}`));
}

// The main window from X once `id` is on the page: a picture of more than one colour.
async function screen(name, id) {
  await shown(id);
  const file = join(rig.dirs.shots, `${name}.png`);
  const s = await waitUntil(`${name} painted`, async () => {
    const grab = await rig.xshot("main", file);
    return grab.status === 0 && !grab.flat && grab;
  }, 30_000);
  assert.equal(s.flat, false, name);
}

const mailedCode = () => waitUntil("the mailed code", () => {
  const lines = readFileSync(rig.services.mail, "utf8").trim().split("\n").filter((l) => l.startsWith(`${email} `));
  return lines.at(-1)?.split(" ")[1];
});

before(async () => {
  if (skip) return;
  rig = await startRig();
  // The account and its book, made by another device.
  maker = startDevice(rig.services.api, process.env.HALVANE_DEVICE);
  const up = await maker.call("sign_up", { email, password, lang: "en", terms: true, personal_data: true });
  assert.equal(up.ok, true, JSON.stringify(up));
  assert.equal((await maker.call("verify_email", { pending: up.pending, code: await mailedCode() })).ok, true);
  assert.equal((await maker.call("finish_signup", { pending: up.pending, skip: true })).ok, true);
  const setUp = await maker.call("book_setup");
  assert.equal(setUp.ok, true, JSON.stringify(setUp));
  recoveryKey = setUp.recovery;
  assert.equal((await maker.call("recovery_saved", { key: recoveryKey })).ok, true);
});
after(async () => {
  await laptop?.stop();
  await maker?.stop();
  if (rig) await rig.stop();
});

test("signed in through the sign-in screen, the locked book's card opens the recovery dialog, which unlocks it", { skip }, async () => {
  await waitUntil("the sign-in form", async () => {
    if (await present(sel("step-signIn"))) return true;
    await rig.page.exec(`document.querySelector('${sel("welcome-sign-in")}')?.click();`);
    return false;
  }, 30_000);
  await rig.page.type(sel("email"), email);
  await rig.page.type(sel("password"), password);
  await click(sel("sign-in-submit"));
  await shown("account-menu");
  assert.equal((await rig.invoke("auth_me")).value?.email, email);

  await click(sel("nav-computers"));
  await screen("locked-book", "locked-code");
  await click(sel("locked-recovery"));
  await screen("recovery-dialog", "recovery-dialog");
  await rig.page.type(sel("recovery-input"), recoveryKey.toLowerCase().replace(/-/g, " "));
  await click(sel("recovery-submit"));
  await gone("recovery-dialog");
  await gone("locked-book");
});

test("the account page's New key opens the hand-off, which closes once the key is confirmed", { skip }, async () => {
  await menu("account");
  await click(`${sel("row-recovery")} ${sel("recovery-new")}`);
  await click(`${sel("recovery-confirm")} ${sel("confirm-ok")}`);
  await screen("hand-off", "handoff-key");
  await click(sel("handoff-saved"));
  await click(sel("handoff-done"));
  await gone("handoff-dialog");
});

test("another device's prompt, put aside as a banner, and the devices page", { skip }, async () => {
  laptop = startDevice(rig.services.api, process.env.HALVANE_DEVICE);
  const signedIn = await laptop.call("sign_in", { email, password, code: "", backup: false, device: "Laptop" });
  assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
  const { code } = await laptop.call("book_status");
  await screen("device-prompt", "device-prompt");
  await waitUntil("the laptop's code in the prompt",
    async () => (await rig.page.exec("return document.querySelector(arguments[0])?.textContent", sel("prompt-code"))) === code);
  await click(`${sel("device-prompt")} ${sel("dialog-close")}`);
  await screen("device-banner", "device-banner");
  await menu("devices");
  await screen("devices", "device-list");
  assert.ok(await present(`${sel("device-row")}[data-device]`));
});

test("the security log and the notifications panel", { skip }, async () => {
  await click(sel("nav-security-log"));
  await waitUntil("the account's sign-in in the log", () => present(`${sel("log-row")}[data-kind="login"]`));
  await screen("security-log", "log-row");
  await gone("toast");
  await click(sel("bell"));
  await screen("notifications", "notif-item");
});

test("the feedback dialog sends its text", { skip }, async () => {
  await menu("feedback");
  await screen("feedback", "feedback-dialog");
  await rig.page.type(sel("feedback-text"), "The picture froze once");
  await click(sel("feedback-send"));
  await gone("feedback-dialog");
});
