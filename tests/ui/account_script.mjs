// A scripted account side for page tests: the account commands answer as the application's do
// (reply objects with "ok", members in ascending key order; auth_me, auth_sign_out and
// auth_retry_storage plain), over one account held in memory. Tests replace single commands with
// `native.handle` where a case needs another answer.
export const ANN = { id: "a1", email: "ann@example.org", name: "Ann", initials: "A", address_book: null,
  totp_enabled: true, can_disable_totp: true };
export const PASSWORD = "correct horse battery";
export const STORAGE = "Secure credential storage is unavailable: the keyring is locked. Try again to unlock your system keyring.";

const sorted = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
export const ok = (fields = {}) => sorted({ ...fields, ok: true });
export const fail = (error, extra = {}) => sorted({ ok: false, error, ...extra });

export class ScriptedAccount {
  constructor({ account = ANN, signedIn = false, totpRequired = true, qr = { login_v1: true, book_binding_v1: true, ttl_seconds: 60 } } = {}) {
    this.account = { ...account };
    this.me = signedIn ? this.account : null;
    this.totpRequired = totpRequired;
    this.qr = qr;
    this.qrState = "pending";
    this.requests = new Set();
  }

  // The command handlers, for openPage's `handlers`.
  handlers() {
    const out = {};
    const h = (cmd, fn) => (out[cmd] = fn);
    h("auth_config", () => true);
    h("assistance_capabilities", () => ({ available: false }));
    h("auth_me", () => this.me);
    h("auth_retry_storage", () => null);
    h("auth_sign_in", ({ email, password }) => (email.trim() === this.account.email && password === PASSWORD
      ? ok({ challenge: "ch-1", totpRequired: this.totpRequired }) : fail("invalid-credentials")));
    h("auth_verify", ({ challenge, code, backup }) => {
      if (challenge !== "ch-1") return fail("expired");
      const good = !this.totpRequired || (backup ? code === "ABCD-EFGH" : code === "123456");
      if (!good) return fail("invalid-code");
      this.me = this.account;
      return ok({ me: this.me });
    });
    h("auth_sign_out", () => {
      this.me = null;
      return null;
    });
    h("auth_sign_up", () => ok({ pending: "pend-1" }));
    h("auth_resend", () => ok());
    h("auth_verify_email", ({ code }) => (code === "654321"
      ? ok({ canSkipTotp: true, secret: "JBSWY3DPEHPK3PXPJBSWY3DP", uri: "otpauth://totp/Halvane:new%40example.org?secret=JBSWY3DPEHPK3PXPJBSWY3DP&issuer=Halvane" })
      : fail("invalid-code")));
    h("auth_confirm_totp", ({ code }) => (code === "111111" ? ok({ backupCodes: ["AAAA-1111", "BBBB-2222", "CCCC-3333", "DDDD-4444"] })
      : fail("invalid-code")));
    h("auth_finish_sign_up", ({ skipTotp }) => {
      this.me = { ...this.account, id: "n1", email: "new@example.org", name: "Nina", totp_enabled: !skipTotp };
      return ok({ me: this.me });
    });
    h("auth_reset_start", () => ok({ pending: "reset-1" }));
    h("auth_reset_finish", ({ code }) => (code === "222222" ? ok() : fail("invalid-code")));
    h("auth_totp_setup", ({ password }) => (password === PASSWORD
      ? ok({ pending: "totp-1", secret: "KRSXG5CTMVRXEZLU", uri: "otpauth://totp/Halvane:ann?secret=KRSXG5CTMVRXEZLU" })
      : fail("invalid-credentials")));
    h("auth_totp_confirm", ({ code }) => {
      if (code !== "333333") return fail("invalid-code");
      this.account.totp_enabled = true;
      return ok({ backupCodes: ["EEEE-5555", "FFFF-6666"] });
    });
    h("auth_totp_disable", ({ password, code }) => {
      if (password !== PASSWORD) return fail("invalid-credentials");
      if (code !== "444444") return fail("invalid-code");
      this.account.totp_enabled = false;
      return ok();
    });
    h("account_delete", ({ password }) => {
      if (password !== PASSWORD) return fail("invalid-credentials");
      this.me = null;
      return ok();
    });
    h("auth_qr_capabilities", () => ok(this.qr));
    h("auth_qr_start", ({ request }) => {
      this.requests.add(request);
      const deadline = Date.now() + 60_000;
      return ok({ request, payload: `{"kind":"tovik-account-qr-v1","origin":"http://127.0.0.1","challenge":"${request}"}`,
        expires_at: new Date(deadline).toISOString(), safe_deadline_ms: deadline });
    });
    h("auth_qr_status", ({ request }) => (this.requests.has(request) ? ok({ expires_at: "x", state: this.qrState })
      : fail("expired")));
    h("auth_qr_finish", ({ request }) => {
      if (!this.requests.has(request) || this.qrState !== "approved") return fail("expired");
      this.me = this.account;
      return ok({ me: this.me });
    });
    h("auth_qr_cancel", ({ request }) => {
      this.requests.delete(request);
      return ok();
    });
    h("save_security_text", () => "saved");
    return out;
  }
}

// The account page through the top bar's account menu, where the account's own actions are.
export async function openAccountPage(page, { timeout } = {}) {
  await page.getByTestId("account-menu").click({ timeout });
  await page.getByTestId("menu-account").click();
  await page.getByTestId("account-name").waitFor({ timeout });
}

// A book made at sign-up shows its new recovery key until the user says it is saved.
export async function confirmHandOff(page) {
  const dialog = page.getByTestId("handoff-dialog");
  await dialog.getByTestId("handoff-key").waitFor({ timeout: 30_000 });
  await dialog.getByTestId("handoff-saved").check();
  await dialog.getByTestId("handoff-done").click();
  await dialog.waitFor({ state: "detached", timeout: 30_000 });
}

// Signs out through the top bar's account menu.
export async function signOutFromMenu(page) {
  await page.getByTestId("account-menu").click();
  await page.getByTestId("menu-sign-out").click();
}
