// The sign-in canvas against the binding tool itself (`halvane-binding run` on the local services,
// in the keychain of tests/app_account/with_keyring.sh): sign-up with the e-mailed code and an
// authenticator whose drawn code reads back as the service's link, sign-out, sign-in with a code
// and with a backup code; a QR sign-in approved by `halvane-device`; and, on a service that
// requires the authenticator, the e-mailed code going straight to enrolment.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import { pageSuite, startBindingTool } from "./standin.mjs";
import { mailed, step, totp } from "../app_dispatch/totp.mjs";
import { startDevice } from "../app_dispatch/device.mjs";
import { confirmHandOff, signOutFromMenu } from "./account_script.mjs";

const pages = pageSuite({ before, after, afterEach });
const keyring = fileURLToPath(new URL("../app_account/with_keyring.sh", import.meta.url));
const password = "a long passphrase 42";
const WELCOMED = { "brellix.welcomed": "true" };
let tool;
let strict;
const replies = []; // {cmd, reply} of every call the page made through `tool`

before(async () => {
  tool = await startBindingTool({ signUp: false });
  strict = await startBindingTool({ signUp: false, accountArgs: ["--require-totp"], keyring });
  const call = tool.call.bind(tool);
  tool.call = async (native, cmd, args) => {
    const reply = await call(native, cmd, args);
    replies.push({ cmd, reply });
    return reply;
  };
});
after(async () => {
  await strict?.stop();
  await tool?.stop();
});

// The text of the QR code drawn in `locator`, read by zbarimg off its picture.
async function decode(locator, name) {
  const file = join(tool.dir, `${name}.png`);
  await locator.screenshot({ path: file });
  return execFileSync("zbarimg", ["--quiet", "--raw", "-Sbinary", file], { encoding: "utf8" }).replace(/\n$/, "");
}

async function signUpThroughPage(page, on, email) {
  await page.getByTestId("to-sign-up").click();
  await page.getByTestId("email").fill(email);
  await page.getByTestId("password").fill(password);
  await page.getByTestId("consent-terms").check();
  await page.getByTestId("consent-data").check();
  await page.getByTestId("sign-up-submit").click();
  await page.getByTestId("step-verifyEmail").waitFor({ timeout: 20000 });
  await page.getByTestId("code").fill(mailed(on.dir, email));
}

it("signs up with an authenticator, signs out, and signs in with a code and then a backup code", async () => {
  const email = `live-signin-${process.pid}@example.org`;
  const { page } = await pages.open({ tool, languages: ["en-US"], storage: WELCOMED });
  await signUpThroughPage(page, tool, email);
  await page.getByTestId("choice-setup").click();
  await page.getByTestId("step-enroll").waitFor({ timeout: 20000 });
  const { uri } = replies.findLast((r) => r.cmd === "auth_verify_email").reply;
  assert.match(uri, /^otpauth:\/\/totp\//);
  assert.equal(await decode(page.getByTestId("enroll-qr"), "enrol"), uri);
  const secret = (await page.getByTestId("enroll-secret").textContent()).replace(/\s+/g, "");
  const first = step();
  await page.getByTestId("code").fill(totp(secret, first));
  await page.getByTestId("step-codes").waitFor({ timeout: 20000 });
  const codes = await page.getByTestId("codes-list").locator("li").allTextContents();
  await page.getByTestId("codes-saved").check();
  await page.getByTestId("codes-done").click();
  await page.getByTestId("toast").getByText(/^Signed in as /).waitFor({ timeout: 20000 });
  await page.getByTestId("account-menu").waitFor();
  await confirmHandOff(page);

  for (const factor of ["code", "backup"]) {
    await signOutFromMenu(page);
    await page.getByTestId("step-signIn").waitFor({ timeout: 20000 });
    assert.equal(await tool.call({ label: "main" }, "auth_me"), null);
    await page.getByTestId("email").fill(email);
    await page.getByTestId("password").fill(password);
    await page.getByTestId("sign-in-submit").click();
    await page.getByTestId("step-totp").waitFor({ timeout: 20000 });
    if (factor === "code") {
      // The enrolment spent this step's code.
      await page.getByTestId("code").fill(totp(secret, first + 1));
    } else {
      await page.getByTestId("to-backup").click();
      await page.getByTestId("backup-code").fill(codes[0].trim());
      await page.getByTestId("backup-submit").click();
    }
    await page.getByTestId("account-menu").waitFor({ timeout: 20000 });
    assert.equal((await tool.call({ label: "main" }, "auth_me")).email, email);
  }
  await signOutFromMenu(page);
  await page.getByTestId("step-signIn").waitFor({ timeout: 20000 });
});

it("signs in by a QR code that another device reads and approves, through its own poll", async () => {
  const email = `live-qr-${process.pid}@example.org`;
  const device = startDevice(tool.account.listening);
  try {
    const signedUp = await device.call("sign_up", { email, password, lang: "en", terms: true, personal_data: true });
    assert.equal(signedUp.ok, true, JSON.stringify(signedUp));
    assert.equal((await device.call("verify_email", { pending: signedUp.pending, code: mailed(tool.dir, email) })).ok, true);
    assert.equal((await device.call("finish_signup", { pending: signedUp.pending, skip: true })).ok, true);
    assert.equal((await device.call("book_setup")).ok, true);

    const { page } = await pages.open({ tool, languages: ["en-US"], storage: WELCOMED });
    await page.getByTestId("to-qr").click();
    await page.getByTestId("qr-code").waitFor({ timeout: 20000 });
    const payload = await decode(page.getByTestId("qr-code"), "sign-in");
    const preview = await device.call("qr_inspect", { payload });
    assert.equal(preview.ok, true, JSON.stringify(preview));
    assert.deepEqual(await device.call("qr_confirm", { owner: preview.owner }), { ok: true });
    await page.getByTestId("account-menu").waitFor({ timeout: 20000 });
    const me = await tool.call({ label: "main" }, "auth_me");
    assert.equal(me.email, email);
    assert.equal(me.address_book, "unlocked");
  } finally {
    await device.stop();
  }
});

it("goes from the e-mailed code straight to enrolment where the service requires an authenticator", async () => {
  const { page } = await pages.open({ tool: strict, languages: ["en-US"], storage: WELCOMED });
  await signUpThroughPage(page, strict, `live-strict-${process.pid}@example.org`);
  await page.getByTestId("step-enroll").waitFor({ timeout: 20000 });
  assert.equal(await page.getByTestId("step-choice").count(), 0);
});
