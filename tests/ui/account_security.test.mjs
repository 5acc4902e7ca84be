// The signed-in account's security actions against a scripted account side: sign-out, turning the
// authenticator on and off, the password change, deletion, and the two-factor reminder.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";
import { ANN, fail, ok, openAccountPage, PASSWORD, ScriptedAccount } from "./account_script.mjs";

const pages = pageSuite({ before, after, afterEach });
const OFF = { ...ANN, totp_enabled: false, can_disable_totp: false };
const REMINDER = "brellix:totp-later:ann%40example.org";

async function signedIn(account, storage = {}) {
  const script = new ScriptedAccount({ account, signedIn: true });
  const opened = await pages.open({ languages: ["en-US"], storage: { "brellix.welcomed": "true", ...storage },
    handlers: script.handlers() });
  await openAccountPage(opened.page);
  return { ...opened, script };
}

const errorLine = (scope) => scope.getByTestId("error-line");

describe("sign-out", () => {
  it("signs out, reads the account again and says so", async () => {
    const { page, native } = await signedIn(ANN);
    await page.getByTestId("account-sign-out").click();
    await page.getByTestId("toast").getByText("You signed out").waitFor();
    await page.getByTestId("auth-canvas").waitFor();
    assert.equal(native.calls("auth_sign_out").length, 1);
  });
});

describe("two-factor setup", () => {
  it("goes from the password to the codes, which cannot be left before Done", async () => {
    const { page, native } = await signedIn(OFF);
    await page.getByTestId("account-totp-on").click();
    const dialog = page.getByTestId("totp-setup-dialog");
    assert.equal(await dialog.getByTestId("setup-continue").isDisabled(), true);
    await dialog.getByTestId("password").fill("wrong password here");
    await dialog.getByTestId("setup-continue").click();
    await errorLine(dialog).getByText("Wrong password").waitFor();
    await dialog.getByTestId("password").fill(PASSWORD);
    await dialog.getByTestId("setup-continue").click();
    await dialog.getByTestId("enroll-qr").waitFor();
    assert.equal(await dialog.getByTestId("enroll-secret").textContent(), "KRSX G5CT MVRX EZLU");
    await dialog.getByTestId("code").fill("333333");
    await dialog.getByTestId("codes").waitFor();
    assert.deepEqual(native.calls("auth_totp_confirm"), [{ pending: "totp-1", code: "333333" }]);
    await page.keyboard.press("Escape");
    await dialog.getByTestId("dialog-close").click();
    assert.equal(await dialog.count(), 1);
    assert.equal(await dialog.getByTestId("codes-done").isDisabled(), true);
    await dialog.getByTestId("codes-saved").check();
    await dialog.getByTestId("codes-done").click();
    await dialog.waitFor({ state: "detached" });
    await page.getByTestId("account-totp-on").waitFor({ state: "detached" });
  });
});

describe("two-factor removal", () => {
  it("closes once a fresh read shows the factor off, and keeps the reminder away", async () => {
    const { page, native } = await signedIn(ANN);
    await page.getByTestId("account-totp-off").click();
    const dialog = page.getByTestId("totp-removal-dialog");
    const submit = dialog.getByTestId("removal-submit");
    await dialog.getByTestId("password").fill(PASSWORD);
    assert.equal(await submit.isDisabled(), true);
    await dialog.getByTestId("factor-code").fill("444444");
    await submit.click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(native.calls("auth_totp_disable"), [{ password: PASSWORD, code: "444444", backup: false }]);
    const at = Number(await page.evaluate((k) => localStorage.getItem(k), REMINDER));
    assert.ok(at > Date.now() + 604_700_000, String(at));
    await page.getByTestId("account-totp-on").waitFor();
    assert.equal(await page.getByTestId("totp-reminder").count(), 0);
  });

  it("says conflict when the factor is still on after a success, and hides the form when management is off", async () => {
    const { page, native } = await signedIn(ANN);
    native.handle("auth_totp_disable", () => ok());
    await page.getByTestId("account-totp-off").click();
    const dialog = page.getByTestId("totp-removal-dialog");
    await dialog.getByTestId("password").fill(PASSWORD);
    await dialog.getByTestId("factor-toggle").click();
    await dialog.getByTestId("factor-backup").fill("abcd-efgh");
    await dialog.getByTestId("removal-submit").click();
    await errorLine(dialog).getByText("The account’s protection changed. Check its status and start again if needed.").waitFor();
    assert.deepEqual(native.calls("auth_totp_disable"), [{ password: PASSWORD, code: "ABCD-EFGH", backup: true }]);

    native.handle("auth_totp_disable", () => fail("totp-management-disabled"));
    await dialog.getByTestId("password").fill(PASSWORD);
    await dialog.getByTestId("factor-backup").fill("abcd-efgh");
    await dialog.getByTestId("removal-submit").click();
    await errorLine(dialog).getByText("Turning off 2FA is currently unavailable. Try again later.").waitFor();
    await dialog.getByTestId("password").waitFor({ state: "detached" });
  });

  it("shows unavailable and no form for an account that may not turn it off", async () => {
    const { page, native } = await signedIn(ANN);
    native.handle("auth_totp_disable", () => fail("invalid-code"));
    native.handle("auth_me", () => ({ ...ANN, can_disable_totp: false }));
    await page.getByTestId("account-totp-off").click();
    const dialog = page.getByTestId("totp-removal-dialog");
    await dialog.getByTestId("password").fill(PASSWORD);
    await dialog.getByTestId("factor-code").fill("000000");
    await dialog.getByTestId("removal-submit").click();
    await errorLine(dialog).getByText("This action is unavailable. Update the app or try again later.").waitFor();
    assert.equal(await dialog.getByTestId("password").count(), 0);
  });
});

describe("password change", () => {
  it("sends the code to the account's address, saves, and signs this device out", async () => {
    const { page, native } = await signedIn(ANN);
    await page.getByTestId("account-password").click();
    const dialog = page.getByTestId("password-dialog");
    await dialog.getByText(`We’ll send a code to ${ANN.email}.`, { exact: false }).waitFor();
    await dialog.getByTestId("forgot-submit").click();
    await dialog.getByTestId("step-reset").waitFor();
    await dialog.getByTestId("code").fill("222222");
    await dialog.getByTestId("password").fill("a new long password");
    await dialog.getByTestId("reset-submit").click();
    await page.getByTestId("toast").getByText("Password changed. Sign in with the new one").waitFor();
    await page.getByTestId("auth-canvas").waitFor();
    assert.deepEqual(native.calls("auth_reset_start"), [{ email: ANN.email }]);
    assert.equal(native.calls("auth_sign_out").length, 1);
  });
});

describe("deletion", () => {
  it("asks only the password without a second factor and signs out after it", async () => {
    const { page, native } = await signedIn(OFF, { [REMINDER]: String(Date.now() + 1e9) });
    await page.getByTestId("account-delete").click();
    const dialog = page.getByTestId("delete-dialog");
    assert.equal(await dialog.getByTestId("factor-code").count(), 0);
    assert.equal(await dialog.getByTestId("delete-submit").isDisabled(), true);
    await dialog.getByTestId("password").fill(PASSWORD);
    await dialog.getByTestId("delete-submit").click();
    await page.getByTestId("toast").getByText(`Account deleted. A letter about it went to ${ANN.email}`).waitFor();
    await page.getByTestId("auth-canvas").waitFor();
    assert.deepEqual(native.calls("account_delete"), [{ password: PASSWORD, code: "", backup: false }]);
  });
});

describe("two-factor reminder", () => {
  it("stays away for 7 days after Later, also after a reload, and comes back for a malformed time", async () => {
    const { page } = await signedIn(OFF);
    await page.getByTestId("totp-reminder").waitFor();
    await page.getByTestId("reminder-later").click();
    await page.getByTestId("totp-reminder").waitFor({ state: "detached" });
    await page.reload();
    await openAccountPage(page);
    assert.equal(await page.getByTestId("totp-reminder").count(), 0);
    await page.evaluate((k) => {
      localStorage.setItem(k, "soon");
      window.dispatchEvent(new Event("brellix-totp-reminder"));
    }, REMINDER);
    await page.getByTestId("totp-reminder").waitFor();
    await page.evaluate((k) => localStorage.removeItem(k), REMINDER);
    await page.getByTestId("reminder-setup").click();
    await page.getByTestId("totp-setup-dialog").waitFor();
    assert.equal(await page.getByTestId("totp-reminder").count(), 0);
  });
});
