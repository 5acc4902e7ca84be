// The real application's sign-in and account-security screens against the local account service,
// in one walk: sign-up with an authenticator and its backup codes, sign-out, sign-in with a code
// and then with a backup code, turning the authenticator off, the reminder and the set-up dialog it
// opens, a password change that signs out, a sign-in by QR code approved by another device (read
// off an X-level picture of the window), that account's deletion, and a launch whose session bus
// has no password storage. Each screen is grabbed from X and must not be of one colour.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startRig, run, waitUntil } from "./rig.mjs";
import { startDevice } from "../app_dispatch/device.mjs";
import { step, totp } from "../app_dispatch/totp.mjs";
import { confirmHandOff } from "./sign_up.mjs";

// run.sh over every file runs this one only when given the device tool.
const skip = process.env.HALVANE_DEVICE ? false : "no halvane-device (HALVANE_DEVICE)";
const email = `walk-${process.pid}@example.org`;
const password = "a long passphrase 42";
const newPassword = "another long passphrase 43";
let rig;
let secret = null;
let backupCodes = [];
let lastStep = 0;

before(async () => { if (!skip) rig = await startRig(); });
after(async () => { if (rig) await rig.stop(); });

const sel = (id) => `[data-testid="${id}"]`;
const shown = (id, ms = 20_000) =>
  rig.page.waitFor(`return document.querySelector('[data-testid="${id}"]') !== null`, ms);
const gone = (id) => rig.page.waitFor(`return document.querySelector('[data-testid="${id}"]') === null`, 20_000);
const text = (id) => rig.page.exec("return document.querySelector(arguments[0])?.textContent ?? null", sel(id));
const click = (id) => rig.page.click(sel(id));
const type = (id, value) => rig.page.type(sel(id), value);
// The account's own actions are on its page, reached through the top bar's account menu.
async function openAccountPage() {
  await click("account-menu");
  await click("menu-account");
  await shown("account-name");
}
async function signOut() {
  await click("account-menu");
  await click("menu-sign-out");
}

// Every code the service mailed to `to`, oldest first.
function mails(to) {
  let lines = [];
  try {
    lines = readFileSync(rig.services.mail, "utf8").trim().split("\n");
  } catch {
    // nothing mailed yet
  }
  return lines.filter((l) => l.startsWith(`${to} `)).map((l) => l.split(" ")[1]);
}
const nextMail = (to, seen) => waitUntil(`a code mailed to ${to}`, () => mails(to).length > seen && mails(to).at(-1));

// A code of a step the service has not seen yet: it takes each step's code once, and the next
// step's a little early.
async function freshCode() {
  await waitUntil("the authenticator's next step", () => step() + 1 > lastStep, 40_000);
  lastStep = Math.max(step(), lastStep + 1);
  return totp(secret, lastStep);
}

// The main window from X once `id` is on the page: a picture of more than one colour.
async function screen(name, id) {
  if (id) await shown(id);
  const file = join(rig.dirs.shots, `${name}.png`);
  const s = await waitUntil(`${name} painted`, async () => {
    const grab = await rig.xshot("main", file);
    return grab.status === 0 && !grab.flat && grab;
  });
  assert.equal(s.flat, false, name);
  return file;
}

const reminderKey = (to) => `brellix:totp-later:${encodeURIComponent(to.trim().toLowerCase())}`;

// The program's own account, once the page shows a signed-in account menu.
async function signedInAs(to) {
  await shown("account-menu");
  assert.equal((await rig.invoke("auth_me")).value?.email, to);
}

test("sign-up with an authenticator and its backup codes", { skip }, async () => {
  await screen("welcome", "welcome");
  await click("welcome-sign-up");
  await screen("sign-up", "step-signUp");
  await type("email", email);
  await type("password", password);
  await click("consent-terms");
  await click("consent-data");
  await click("sign-up-submit");
  await screen("e-mailed-code", "step-verifyEmail");
  await type("code", await nextMail(email, 0));
  await screen("choice", "step-choice");
  await click("choice-setup");
  await screen("enrolment", "step-enroll");
  secret = (await text("enroll-secret")).replace(/\s+/g, "");
  await type("code", await freshCode());
  await screen("codes", "step-codes");
  backupCodes = await rig.page.exec(
    `return [...document.querySelectorAll('${sel("codes-list")} li')].map((li) => li.textContent.trim())`);
  assert.ok(backupCodes.length > 1, JSON.stringify(backupCodes));
  await click("codes-saved");
  await click("codes-done");
  await signedInAs(email);
  await rig.page.waitFor(`return [...document.querySelectorAll('${sel("toast")}')].some((t) => t.textContent.includes("Signed in as"))`);
  await screen("signed-in", "account-menu");
  await confirmHandOff(rig);
});

test("sign-out, then sign-in with a code and with a backup code through its link", { skip }, async () => {
  for (const factor of ["code", "backup"]) {
    await signOut();
    await screen(`signed-out-${factor}`, "step-signIn");
    await type("email", email);
    await type("password", password);
    await click("sign-in-submit");
    await screen(`second-factor-${factor}`, "step-totp");
    if (factor === "code") {
      await type("code", await freshCode());
    } else {
      await click("to-backup");
      await screen("backup-code", "step-backup");
      await type("backup-code", backupCodes[0]);
      await click("backup-submit");
    }
    await signedInAs(email);
  }
});

test("the authenticator's removal, the reminder and the set-up dialog it opens", { skip }, async () => {
  await openAccountPage();
  await click("account-totp-off");
  await screen("removal", "totp-removal-dialog");
  await type("password", password);
  await type("factor-code", await freshCode());
  await click("removal-submit");
  await gone("totp-removal-dialog");
  await shown("account-totp-on");

  // The removal put the reminder a week ahead; without its time it is due at once.
  await rig.page.exec("localStorage.removeItem(arguments[0]); window.dispatchEvent(new Event('brellix-totp-reminder'));",
    reminderKey(email));
  await screen("reminder", "totp-reminder");
  await click("reminder-setup");
  await screen("setup-from-reminder", "totp-setup-dialog");
  await click("setup-cancel");
  await gone("totp-setup-dialog");
});

test("a password change in two screens ends signed out", { skip }, async () => {
  const seen = mails(email).length;
  await openAccountPage();
  await click("account-password");
  await screen("password-change", "step-forgot");
  await click("forgot-submit");
  await screen("password-new", "step-reset");
  await type("code", await nextMail(email, seen));
  await type("password", newPassword);
  await click("reset-submit");
  await shown("auth-canvas");
  await screen("password-changed", "step-signIn");
});

test("a QR code read off the screen and approved by another device signs the program in, which then deletes that account", { skip }, async () => {
  const other = `walk-qr-${process.pid}@example.org`;
  const device = startDevice(rig.services.api, process.env.HALVANE_DEVICE);
  try {
    const signedUp = await device.call("sign_up", { email: other, password, lang: "en", terms: true, personal_data: true });
    assert.equal(signedUp.ok, true, JSON.stringify(signedUp));
    const verified = await device.call("verify_email", { pending: signedUp.pending, code: await nextMail(other, 0) });
    assert.equal(verified.ok, true, JSON.stringify(verified));
    assert.equal((await device.call("finish_signup", { pending: signedUp.pending, skip: true })).ok, true);
    assert.equal((await device.call("book_setup")).ok, true);

    await click("to-qr");
    await shown("qr-code");
    const file = await screen("qr", "qr-code");
    const read = await run("zbarimg", ["--quiet", "--raw", "-Sbinary", file], process.env);
    assert.equal(read.status, 0, read.stderr);
    const payload = read.stdout.replace(/\n$/, "");
    const preview = await device.call("qr_inspect", { payload });
    assert.equal(preview.ok, true, JSON.stringify(preview));
    assert.deepEqual(await device.call("qr_confirm", { owner: preview.owner }), { ok: true });
    await signedInAs(other);
  } finally {
    await device.stop();
  }
  // The "Signed in as" toast lies over the top bar's account menu while it shows.
  await gone("toast");

  await openAccountPage();
  await click("account-delete");
  await screen("deletion", "delete-dialog");
  await type("password", password);
  await click("delete-submit");
  await screen("deleted", "auth-canvas");
});

test("a launch on a session bus without password storage shows the storage notice", { skip }, async () => {
  // A bus of its own configuration: with no service folders nothing can be started on it.
  const config = join(rig.dirs.root, "bare-bus.conf");
  writeFileSync(config, `<busconfig><type>session</type><listen>unix:dir=${rig.dirs.root}</listen>
    <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
    <allow own="*"/></policy></busconfig>`);
  const bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"],
    { stdio: ["ignore", "pipe", "inherit"] });
  let address = "";
  bus.stdout.on("data", (d) => (address += d));
  try {
    await waitUntil("the bare session bus", () => address.includes("\n"));
    await rig.restart({ env: { DBUS_SESSION_BUS_ADDRESS: address.trim() } });
    await screen("keyring-notice", "keyring-notice");
  } finally {
    bus.kill();
  }
});
