// The `auth` adapter: one operation per account command, each answering the command's reply
// object, with the filters the screens rely on. Outside the application, or when it has no
// account service, an inert back-end answers instead.
import { accountOperation, beginAccountOperation, readAccount, session, setSession } from "./account.js";
import { isStorageFailure } from "./text.js";

const QR_UNAVAILABLE = new Set(["unsupported", "bad-request", "device-pending", "busy"]);
const DISABLE_PASSED = new Set(["invalid-credentials", "invalid-code", "rate-limited", "expired", "unauthorized",
  "network", "conflict", "totp-management-disabled", "unavailable"]);
const DELETE_PASSED = new Set(["invalid-credentials", "invalid-code", "rate-limited", "expired", "unauthorized",
  "network"]);
export const NO_QR = Object.freeze({ login_v1: false, book_binding_v1: false, ttl_seconds: 60 });
const LAST_DATE_MS = 8_640_000_000_000_000;

const fail = (error) => ({ ok: false, error });
const isReply = (r) => r && typeof r === "object" && typeof r.ok === "boolean";
// A failure keeps its retry time and other hints; only the code changes.
const recode = (reply, error) => ({ ...reply, error });

function qrFiltered(reply) {
  if (!isReply(reply)) return fail("network");
  return !reply.ok && QR_UNAVAILABLE.has(reply.error) ? recode(reply, "unavailable") : reply;
}

// A QR operation: the storage message goes on as thrown, any other thrown failure is "network".
async function qrCall(call, cmd, args) {
  try {
    return qrFiltered(await call(cmd, args));
  } catch (e) {
    if (isStorageFailure(e)) throw e;
    return fail("network");
  }
}

const sameAccount = (a, b) => (a?.id ?? null) === (b?.id ?? null) && (a?.email ?? null) === (b?.email ?? null);

// `call(cmd, args)` invokes a command; `lang()` is the page's language.
export function createAuth(call, { lang = () => "en" } = {}) {
  let qrRequests = 0;

  const signingIn = (cmd) => async (args) => {
    beginAccountOperation();
    const reply = await call(cmd, args);
    if (reply?.ok) setSession(reply.me);
    return reply;
  };

  return {
    me: () => readAccount(call),
    signIn: ({ email, password }) => call("auth_sign_in", { email, password }),
    verifySignIn: ({ challenge, code, backup }) =>
      signingIn("auth_verify")({ challenge, code, backup: backup === true }),
    signUp: ({ email, password, terms, personalData }) =>
      call("auth_sign_up", { email, password, terms, personalData, lang: lang() }),
    resendEmail: ({ pending }) => call("auth_resend", { pending }),
    verifyEmail: ({ pending, code }) => call("auth_verify_email", { pending, code }),
    confirmTotp: ({ pending, code }) => call("auth_confirm_totp", { pending, code }),
    finishSignUp: ({ pending, skipTotp }) => signingIn("auth_finish_sign_up")({ pending, skipTotp: skipTotp === true }),
    setupTotp: ({ password }) => call("auth_totp_setup", { password }),
    enableTotp: ({ pending, code }) => call("auth_totp_confirm", { pending, code }),
    async disableTotp({ password, code, backup }) {
      const before = session();
      const op = beginAccountOperation();
      let reply;
      try {
        reply = await call("auth_totp_disable", { password, code, backup: backup === true });
      } catch (e) {
        if (isStorageFailure(e)) throw e;
        return fail("unavailable");
      }
      if (!sameAccount(before, session()) || op !== accountOperation()) return fail("unauthorized");
      if (!isReply(reply)) return fail("unavailable");
      return reply.ok || DISABLE_PASSED.has(reply.error) ? reply : recode(reply, "unavailable");
    },
    resetPassword: ({ email }) => call("auth_reset_start", { email }),
    setNewPassword: ({ pending, code, password }) => call("auth_reset_finish", { pending, code, password }),
    async signOut() {
      beginAccountOperation();
      await call("auth_sign_out");
      setSession(null);
      return { ok: true };
    },
    async deleteAccount({ password, code, backup }) {
      beginAccountOperation();
      const reply = await call("account_delete", { password, code, backup: backup === true });
      if (!isReply(reply)) return fail("network");
      if (reply.ok) {
        setSession(null);
        return reply;
      }
      return DELETE_PASSED.has(reply.error) ? reply : recode(reply, "network");
    },
    retryStorage: () => call("auth_retry_storage"),
    qr: {
      async capabilities() {
        try {
          const r = await call("auth_qr_capabilities");
          return r?.ok === true && r.login_v1 === true && r.ttl_seconds === 60 ? r : { ...NO_QR };
        } catch (e) {
          if (isStorageFailure(e)) throw e;
          return { ...NO_QR };
        }
      },
      async start({ request }) {
        const mine = ++qrRequests;
        const reply = await qrCall(call, "auth_qr_start", { request });
        const cancelled = async (error) => {
          await qrCall(call, "auth_qr_cancel", { request }).catch(() => {});
          return fail(error);
        };
        if (mine !== qrRequests || (!reply.ok && reply.error === "unauthorized")) return cancelled("unauthorized");
        if (!reply.ok || !("safe_deadline_ms" in reply)) return reply;
        const ms = reply.safe_deadline_ms;
        if (!Number.isInteger(ms) || ms < 1 || ms > LAST_DATE_MS) return cancelled("expired");
        return { ...reply, expires_at: new Date(ms).toISOString() };
      },
      status: ({ request }) => qrCall(call, "auth_qr_status", { request }),
      async finish({ request }) {
        beginAccountOperation();
        const reply = await qrCall(call, "auth_qr_finish", { request });
        if (reply.ok) setSession(reply.me);
        return reply;
      },
      cancel: ({ request }) => qrCall(call, "auth_qr_cancel", { request }),
      inspect: ({ payload }) => qrCall(call, "auth_qr_inspect", { payload }),
      confirm: ({ owner }) => qrCall(call, "auth_qr_confirm", { owner }),
      forgetPreview: ({ owner }) => qrCall(call, "auth_qr_forget_preview", { owner }),
    },
  };
}

// The inert back-end: nobody is signed in and every account action is unavailable.
export function createInertAuth() {
  const no = async () => fail("unavailable");
  return {
    me: async () => {
      setSession(null);
      return null;
    },
    signIn: no, verifySignIn: no, signUp: no, resendEmail: no, verifyEmail: no, confirmTotp: no,
    finishSignUp: no, setupTotp: no, enableTotp: no, disableTotp: no, resetPassword: no, setNewPassword: no,
    deleteAccount: no, retryStorage: async () => null,
    signOut: async () => {
      setSession(null);
      return { ok: true };
    },
    qr: { capabilities: async () => ({ ...NO_QR }), start: no, status: no, finish: no, cancel: async () => ({ ok: true }),
      inspect: no, confirm: no, forgetPreview: async () => ({ ok: true }) },
  };
}
