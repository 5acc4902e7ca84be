// The sign-in canvas against a scripted account side: the welcome, signing in and up, the reset,
// QR sign-in, the storage notice, and what the page keeps in web storage afterwards.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pageSuite } from "./standin.mjs";
import { ANN, fail, ok, PASSWORD, ScriptedAccount, STORAGE, openAccountPage } from "./account_script.mjs";

const pages = pageSuite({ before, after, afterEach });
const WELCOMED = { "brellix.welcomed": "true" };

async function open({ account = new ScriptedAccount(), languages = ["en-US"], storage = WELCOMED, clock } = {}) {
  const opened = await pages.open({ languages, storage, handlers: account.handlers(), clock });
  return { ...opened, account };
}

// Nothing of a flow is left in web storage but the welcome mark and reminder times.
async function assertStorageClean(page, secrets) {
  const all = await page.evaluate(() => Object.entries(localStorage));
  for (const [key, value] of all) {
    for (const secret of secrets) assert.ok(!`${key}=${value}`.includes(secret), `${key} keeps ${secret}`);
    assert.ok(key === "brellix.welcomed" || key.startsWith("brellix:totp-later:") || !key.startsWith("brellix:"), key);
  }
}

const step = (page, name) => page.locator(`[data-testid="auth-card"][data-step="${name}"]`).waitFor();
const errorLine = (page) => page.getByTestId("error-line");
// Stops the page's test clock a second on: what follows holds however long the machine takes to
// show it, until the case runs the clock on.
const pauseClock = async (page) => page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));

describe("welcome", () => {
  it("greets in the page's language and then the two others, and remembers it was left", async () => {
    const { page } = await open({ languages: ["ru-RU"], storage: {}, clock: { time: Date.now() } });
    const hello = page.getByTestId("welcome-hello");
    await hello.getByText("Привет").waitFor();
    await page.clock.runFor(2600);
    await hello.getByText("Hello").waitFor();
    await page.clock.runFor(2600);
    await hello.getByText("你好").waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("brellix.welcomed")), null);
    await page.getByTestId("welcome-sign-in").click();
    await step(page, "signIn");
    assert.equal(await page.evaluate(() => localStorage.getItem("brellix.welcomed")), "true");
  });
});

describe("signing in", () => {
  it("checks the trimmed e-mail, sends it as typed, sends a pasted code once and accepts after 650 ms", async () => {
    const { page, native } = await open({ clock: { time: Date.now() } });
    await step(page, "signIn");
    await page.getByTestId("email").fill("ann@example");
    await page.getByTestId("password").fill(PASSWORD);
    await page.getByTestId("sign-in-submit").click();
    await errorLine(page).getByText("Check the email address").waitFor();
    assert.equal(native.calls("auth_sign_in").length, 0);
    await page.getByTestId("email").fill(`  ${ANN.email} `);
    await page.getByTestId("sign-in-submit").click();
    await step(page, "totp");
    assert.deepEqual(native.calls("auth_sign_in"), [{ email: `  ${ANN.email} `, password: PASSWORD }]);

    native.handle("auth_verify", () => fail("invalid-code"));
    await page.getByTestId("code").fill("9 9 9 9 9 9");
    await errorLine(page).getByText("That code didn’t work. Try again").waitFor();
    assert.equal(await page.getByTestId("code").inputValue(), "");

    native.handle("auth_verify", () => fail("expired"));
    await page.getByTestId("code").fill("12 34 56 78");
    await errorLine(page).getByText("This step has expired. Please start again").waitFor();
    await page.getByTestId("code").fill("123456");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
    assert.deepEqual(native.calls("auth_verify").slice(1), [{ challenge: "ch-1", code: "123456", backup: false }]);

    // So that "not before 650 ms" holds.
    await pauseClock(page);
    const account = new ScriptedAccount();
    native.handle("auth_verify", account.handlers().auth_verify);
    native.handle("auth_me", () => account.me);
    await page.getByTestId("code").fill("12345");
    await page.getByTestId("code").fill("123456");
    await page.getByTestId("layout").waitFor();
    assert.equal(native.calls("auth_verify").length, 3);
    assert.equal(await page.getByTestId("toast").count(), 0);
    await page.clock.runFor(650);
    await page.getByTestId("toast").getByText("Signed in as Ann").waitFor();
    await assertStorageClean(page, [ANN.email, PASSWORD, "123456"]);
  });

  it("signs in at once when no second factor is asked, and with a backup code through its link", async () => {
    const { page, native } = await open({ account: new ScriptedAccount({ totpRequired: false }) });
    await page.getByTestId("email").fill(ANN.email);
    await page.getByTestId("password").fill(PASSWORD);
    await page.getByTestId("sign-in-submit").click();
    await openAccountPage(page);
    await page.getByTestId("account-name").getByText("Ann").waitFor();
    assert.deepEqual(native.calls("auth_verify"), [{ challenge: "ch-1", code: "", backup: false }]);

    const second = await open();
    await second.page.getByTestId("email").fill(ANN.email);
    await second.page.getByTestId("password").fill(PASSWORD);
    await second.page.getByTestId("sign-in-submit").click();
    await step(second.page, "totp");
    await second.page.getByTestId("to-backup").click();
    await second.page.getByTestId("backup-code").fill("abcd-efgh");
    assert.equal(await second.page.getByTestId("backup-code").inputValue(), "ABCD-EFGH");
    await second.page.getByTestId("backup-submit").click();
    await second.page.getByTestId("layout").waitFor();
    assert.deepEqual(second.native.calls("auth_verify"), [{ challenge: "ch-1", code: "ABCD-EFGH", backup: true }]);
  });

  it("counts a rate limit down and shows unknown codes as the generic text", async () => {
    const { page, native } = await open({ clock: { time: Date.now() } });
    native.handle("auth_sign_in", () => fail("rate-limited", { retryAfterS: 90 }));
    await page.getByTestId("email").fill(ANN.email);
    await page.getByTestId("password").fill(PASSWORD);
    // Before the countdown starts, so that each of its texts holds.
    await pauseClock(page);
    await page.getByTestId("sign-in-submit").click();
    await errorLine(page).getByText("Too many attempts. Try again in 1:30").waitFor();
    await page.clock.runFor(31_000);
    await errorLine(page).getByText("Too many attempts. Try again in 0:59").waitFor();
    await page.clock.runFor(70_000);
    await errorLine(page).getByText("Too many attempts. Try again in 0:00").waitFor();
    native.handle("auth_sign_in", () => fail("damaged"));
    await page.getByTestId("sign-in-submit").click();
    await errorLine(page).getByText("Something went wrong. Try again").waitFor();
  });

  it("shows the storage notice instead of an error and retries once per press", async () => {
    const account = new ScriptedAccount();
    const handlers = account.handlers();
    let release;
    const { page, native } = await pages.open({ languages: ["en-US"], storage: WELCOMED, handlers: { ...handlers,
      auth_me: () => { throw STORAGE; },
      auth_retry_storage: () => new Promise((r) => (release = r)) } });
    await page.getByTestId("keyring-notice").getByText("Password storage is unavailable").waitFor();
    await page.getByTestId("keyring-retry").click();
    await page.getByTestId("keyring-retry").click({ force: true });
    await native.waitForCall("auth_retry_storage");
    assert.equal(await page.getByTestId("keyring-retry").isDisabled(), true);
    native.handle("auth_me", () => null);
    release(null);
    await page.getByTestId("keyring-notice").waitFor({ state: "detached" });
    assert.equal(native.calls("auth_retry_storage").length, 1);

    native.handle("auth_sign_in", () => { throw STORAGE; });
    native.handle("auth_me", () => { throw STORAGE; });
    await page.getByTestId("email").fill(ANN.email);
    await page.getByTestId("password").fill(PASSWORD);
    await page.getByTestId("sign-in-submit").click();
    await page.getByTestId("keyring-notice").waitFor();
    assert.equal(await errorLine(page).textContent(), "");
  });
});

describe("signing up", () => {
  // With `pause`, the clock stops before the verify step's countdown starts.
  async function toVerify(page, { pause = false } = {}) {
    await page.getByTestId("to-sign-up").click();
    await step(page, "signUp");
    await page.getByTestId("email").fill(" new@example.org");
    await page.getByTestId("password").fill("a good long password");
    await page.getByTestId("sign-up-submit").click();
    await errorLine(page).getByText("Tick both boxes: you can’t sign up without them").waitFor();
    await page.getByTestId("consent-terms").check();
    await page.getByTestId("consent-data").check();
    if (pause) await pauseClock(page);
    await page.getByTestId("sign-up-submit").click();
    await step(page, "verifyEmail");
  }

  it("resends after 60 s, again 60 s after a resend, and finishes later with the reminder a week ahead", async () => {
    const start = Date.now();
    const { page, native } = await open({ languages: ["en-US"], clock: { time: start } });
    await toVerify(page, { pause: true });
    assert.deepEqual(native.calls("auth_sign_up"),
      [{ email: " new@example.org", password: "a good long password", terms: true, personalData: true, lang: "en" }]);
    await page.getByTestId("resend-in").getByText("Send again in 1:00").waitFor();
    await page.clock.runFor(59_000);
    assert.equal(await page.getByTestId("resend").count(), 0);
    await page.clock.runFor(1_000);
    await page.getByTestId("resend").click();
    await page.getByTestId("toast").getByText("A new code is on its way").waitFor();
    await page.getByTestId("resend-in").getByText("Send again in 1:00").waitFor();
    await page.clock.runFor(60_000);
    await page.getByTestId("resend").waitFor();
    assert.deepEqual(native.calls("auth_resend"), [{ pending: "pend-1" }]);

    await page.getByTestId("code").fill("654321");
    await step(page, "choice");
    await page.getByTestId("choice-later").click();
    await page.getByTestId("layout").waitFor();
    assert.deepEqual(native.calls("auth_finish_sign_up"), [{ pending: "pend-1", skipTotp: true }]);
    const stored = Number(await page.evaluate(() => localStorage.getItem("brellix:totp-later:new%40example.org")));
    const now = await page.evaluate(() => Date.now());
    assert.ok(stored > now + 604_790_000 && stored <= now + 604_800_000, String(stored - now));
    await assertStorageClean(page, ["a good long password", "654321", "pend-1"]);
  });

  it("goes to enrolment on deferral-disabled, keeps codes open until Done after the box", async () => {
    const { page, native } = await open();
    const nina = { ...ANN, email: "new@example.org", name: "Nina" };
    native.handle("auth_finish_sign_up", ({ skipTotp }) => (skipTotp ? fail("deferral-disabled") : ok({ me: nina })));
    native.handle("auth_me", () => (native.calls("auth_finish_sign_up").length > 1 ? nina : null));
    await toVerify(page);
    await page.getByTestId("code").fill("654321");
    await page.getByTestId("choice-later").click();
    await step(page, "enroll");
    await errorLine(page).getByText("Authenticator setup is currently required for new accounts. Continue below.").waitFor();
    await page.getByTestId("code").fill("111111");
    await step(page, "codes");
    await page.keyboard.press("Escape");
    const done = page.getByTestId("codes-done");
    assert.equal(await done.isDisabled(), true);
    await page.getByTestId("codes-save").click();
    await page.getByTestId("toast").getByText("Codes saved").waitFor();
    assert.deepEqual(native.calls("save_security_text"), [{ kind: "backup-codes", text: "AAAA-1111\nBBBB-2222\nCCCC-3333\nDDDD-4444" }]);
    await page.getByTestId("codes-saved").check();
    await done.click();
    await page.getByTestId("layout").waitFor();
    assert.deepEqual(native.calls("auth_finish_sign_up").at(-1), { pending: "pend-1", skipTotp: false });
  });
});

describe("password reset", () => {
  it("returns to signIn with the e-mail and says the password changed", async () => {
    const { page, native } = await open();
    await page.getByTestId("email").fill("ann@example.org ");
    await page.getByTestId("to-forgot").click();
    await step(page, "forgot");
    await page.getByTestId("forgot-submit").click();
    await step(page, "reset");
    await page.getByTestId("code").fill("222222");
    await page.getByTestId("password").fill("another long password");
    await page.getByTestId("reset-submit").click();
    await step(page, "signIn");
    await page.getByTestId("toast").getByText("Password changed. Sign in with the new one").waitFor();
    assert.equal(await page.getByTestId("email").inputValue(), "ann@example.org");
    assert.deepEqual(native.calls("auth_reset_start"), [{ email: "ann@example.org " }]);
    assert.deepEqual(native.calls("auth_reset_finish"), [{ pending: "reset-1", code: "222222", password: "another long password" }]);
  });
});

describe("QR sign-in", () => {
  it("is offered only for a lifetime of 60 s", async () => {
    const { page } = await open({ account: new ScriptedAccount({ qr: { login_v1: true, book_binding_v1: true, ttl_seconds: 120 } }) });
    await step(page, "signIn");
    await page.getByTestId("to-sign-up").waitFor();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await page.getByTestId("to-qr").count(), 0);
  });

  it("polls while pending and signs in through the finish", async () => {
    const account = new ScriptedAccount();
    const { page, native } = await open({ account, clock: { time: Date.now() } });
    await page.getByTestId("to-qr").click();
    await page.getByTestId("qr-code").waitFor();
    const { request } = await native.waitForCall("auth_qr_start");
    assert.match(request, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await page.getByTestId("qr-line").getByText(/^Valid for 0:[56]\d$/).waitFor();
    await page.clock.runFor(1000);
    await native.waitForCall("auth_qr_status");
    account.qrState = "approved";
    await page.clock.runFor(1000);
    await page.getByTestId("layout").waitFor();
    assert.deepEqual(native.calls("auth_qr_finish"), [{ request }]);
    assert.deepEqual(native.calls("auth_qr_cancel"), []);
  });

  it("shows QR expired for any other state and refreshes only after the rate limit", async () => {
    const account = new ScriptedAccount();
    const { page, native } = await open({ account, clock: { time: Date.now() } });
    await page.getByTestId("to-qr").click();
    await page.getByTestId("qr-code").waitFor();
    account.qrState = "cancelled";
    await page.clock.runFor(1000);
    await page.getByTestId("qr-gone").getByText("QR expired").waitFor();
    const polls = native.calls("auth_qr_status").length;
    await page.clock.runFor(3000);
    assert.equal(native.calls("auth_qr_status").length, polls);

    native.handle("auth_qr_start", () => fail("rate-limited", { retryAfterS: 5 }));
    await page.getByTestId("qr-refresh").click();
    await page.getByTestId("qr-gone").getByText("Could not display QR").waitFor();
    const [first, second] = native.calls("auth_qr_start").map((a) => a.request);
    assert.notEqual(first, second);
    assert.deepEqual(native.calls("auth_qr_cancel").map((a) => a.request), [first]);
    assert.equal(await page.getByTestId("qr-refresh").isDisabled(), true);
    await page.clock.runFor(6000);
    assert.equal(await page.getByTestId("qr-refresh").isDisabled(), false);
  });

  it("draws the sign-in and enrolment codes so that a reader gets their text back byte for byte", async () => {
    const dir = mkdtempSync(join(tmpdir(), "halvane-qr-"));
    const decode = async (locator, name) => {
      const file = join(dir, `${name}.png`);
      await locator.screenshot({ path: file });
      return execFileSync("zbarimg", ["--quiet", "--raw", "-Sbinary", file], { encoding: "utf8" }).replace(/\n$/, "");
    };
    try {
      const payload = JSON.stringify({ kind: "tovik-account-book-qr-v1", origin: "https://account.halvane.app",
        challenge: "0123abcd-0123-abcd-0123-0123456789ab", scan_token: "s".repeat(64), secret: "f".repeat(64),
        target_wrap_key: `${"A".repeat(43)}=`, generation: "e".repeat(64), expires_at: "2026-12-17T12:00:00.000Z" });
      const { page, native } = await open();
      native.handle("auth_qr_start", ({ request }) => ok({ request, payload, expires_at: "x", safe_deadline_ms: Date.now() + 60_000 }));
      native.handle("auth_qr_status", () => ok({ expires_at: "x", state: "pending" }));
      await page.getByTestId("to-qr").click();
      assert.equal(await decode(page.getByTestId("qr-code"), "sign-in"), payload);

      const second = await open();
      await second.page.getByTestId("to-sign-up").click();
      await second.page.getByTestId("email").fill("new@example.org");
      await second.page.getByTestId("password").fill("a good long password");
      await second.page.getByTestId("consent-terms").check();
      await second.page.getByTestId("consent-data").check();
      await second.page.getByTestId("sign-up-submit").click();
      await second.page.getByTestId("code").fill("654321");
      await second.page.getByTestId("choice-setup").click();
      const { uri } = new ScriptedAccount().handlers().auth_verify_email({ code: "654321" });
      assert.equal(await decode(second.page.getByTestId("enroll-qr"), "enrol"), uri);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
