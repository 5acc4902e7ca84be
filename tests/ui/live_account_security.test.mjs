// The account screen's authenticator set-up against the binding tool itself (`halvane-binding
// run` on the local services, under tests/app_account/with_keyring.sh): the password proved again,
// the authenticator's first code, and the backup codes the service handed out; then the account's
// deletion with the password and a code.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite, settleBook, startBindingTool } from "./standin.mjs";
import { mailed, step, totp } from "../app_dispatch/totp.mjs";
import { openAccountPage } from "./account_script.mjs";

const pages = pageSuite({ before, after, afterEach });
const email = `screen-${process.pid}@example.org`;
const password = "a long passphrase 42";
const main = { label: "main" };
let tool;
let secret;

before(async () => {
  tool = await startBindingTool({ signUp: false });
  const signedUp = await tool.call(main, "auth_sign_up", { email, password, terms: true, personalData: true, lang: "en" });
  await tool.call(main, "auth_verify_email", { pending: signedUp.pending, code: mailed(tool.dir, email) });
  const finished = await tool.call(main, "auth_finish_sign_up", { pending: signedUp.pending, skipTotp: true });
  assert.equal(finished.ok, true, JSON.stringify(finished));
  await settleBook(tool);
});
after(async () => {
  await tool?.stop();
});

it("turns the authenticator on with the password and a code, and shows the backup codes", async () => {
  const { page } = await pages.open({ tool, languages: ["en-US"], storage: { "brellix.welcomed": "true" } });
  await openAccountPage(page, { timeout: 20000 });
  await page.getByTestId("account-totp-on").click();
  const dialog = page.getByTestId("totp-setup-dialog");
  await dialog.getByTestId("password").fill("not the passphrase");
  await dialog.getByTestId("setup-continue").click();
  await dialog.getByTestId("error-line").getByText("Wrong password").waitFor({ timeout: 20000 });
  await dialog.getByTestId("password").fill(password);
  await dialog.getByTestId("setup-continue").click();
  await dialog.getByTestId("enroll-secret").waitFor({ timeout: 20000 });
  secret = (await dialog.getByTestId("enroll-secret").textContent()).replace(/\s+/g, "");
  await dialog.getByTestId("code").fill(totp(secret, step()));
  await dialog.getByTestId("codes").waitFor({ timeout: 20000 });
  const codes = (await dialog.getByTestId("codes").textContent()).trim();
  assert.ok(codes.length > 0);
  await dialog.getByTestId("codes-saved").check();
  await dialog.getByTestId("codes-done").click();
  await dialog.waitFor({ state: "detached" });
  await page.getByTestId("account-totp-on").waitFor({ state: "detached" });
  assert.equal((await tool.call(main, "auth_me")).totp_enabled, true);
});

it("deletes the account with the password and an authenticator code, and signs out", async () => {
  assert.ok(secret, "the set-up ran");
  const { page } = await pages.open({ tool, languages: ["en-US"], storage: { "brellix.welcomed": "true" } });
  await openAccountPage(page, { timeout: 20000 });
  await page.getByTestId("account-delete").click();
  const dialog = page.getByTestId("delete-dialog");
  await dialog.getByTestId("password").fill(password);
  // The next step's code: the set-up spent this step's.
  await dialog.getByTestId("factor-code").fill(totp(secret, step() + 1));
  await dialog.getByTestId("delete-submit").click();
  await page.getByTestId("auth-canvas").waitFor({ timeout: 20000 });
  assert.equal(await tool.call(main, "auth_me"), null);
});
