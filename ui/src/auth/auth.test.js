// The sign-in pieces without a page: the flow's transitions, the texts, and the adapter's filters.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialFlow, reduce, canClose } from "./flow.js";
import { codeDigits, emailLooksValid, formatTimeLeft, reminderKey } from "./text.js";
import { createAuth, NO_QR } from "./adapter.js";
import { gateAuth } from "./auth.js";
import { keepBookState, session, setSession } from "./account.js";

const run = (state, ...events) => events.reduce(([s, all], e) => {
  const [next, effects] = reduce(s, e);
  return [next, [...all, ...effects]];
}, [state, []]);

describe("the flow", () => {
  const signIn = { name: "signIn" };
  it("refuses steps and actions while busy and after acceptance", () => {
    const [busy] = run(initialFlow(signIn), { type: "begin" });
    expect(reduce(busy, { type: "go", step: { name: "forgot" } })[0]).toBe(busy);
    expect(reduce(busy, { type: "begin" })[0]).toBe(busy);
    const [accepted, effects] = run(busy, { type: "succeeded", me: { name: "A" } });
    expect([accepted.accepted, accepted.busy, effects]).toEqual([true, false, [{ type: "accepted", me: { name: "A" } }]]);
    expect(reduce(accepted, { type: "go", step: signIn })[0]).toBe(accepted);
    expect(reduce(accepted, { type: "begin" })[0]).toBe(accepted);
    expect(canClose(accepted)).toBe(false);
  });

  it("accepts a step, clearing the error and the retry time", () => {
    const [s] = run(initialFlow(signIn), { type: "begin" },
      { type: "failed", reply: { ok: false, error: "rate-limited", retryAfterS: 30 }, now: 1000 });
    expect([s.error, s.retryAt, s.busy]).toEqual(["rate-limited", 31000, false]);
    const [moved] = run(s, { type: "go", step: { name: "forgot", email: "a@b.c" }, direction: -1 });
    expect(moved).toMatchObject({ step: { name: "forgot" }, direction: -1, error: null, retryAt: null });
  });

  it("shakes on invalid-code only and sends a stored-credential failure to the account read", () => {
    const [s] = run(initialFlow({ name: "totp" }), { type: "begin" }, { type: "failed", reply: { ok: false, error: "invalid-code" }, now: 0 },
      { type: "begin" }, { type: "failed", reply: { ok: false, error: "expired" }, now: 0 });
    expect(s.shake).toBe(1);
    const [t, effects] = run(s, { type: "begin" }, { type: "thrown", storage: true });
    expect([t.error, t.busy, effects]).toEqual([null, false, [{ type: "refetchAccount" }]]);
    const [u] = run(t, { type: "begin" }, { type: "thrown" });
    expect(u.error).toBe("network");
  });

  it("cancels the QR request on leaving qr, on a new request and on closing", () => {
    const qr = { name: "qr", request: "r1" };
    expect(run(initialFlow(qr), { type: "go", step: signIn })[1]).toEqual([{ type: "qr.cancel", request: "r1" }]);
    expect(run(initialFlow(qr), { type: "go", step: { name: "qr", request: "r2" } })[1])
      .toEqual([{ type: "qr.cancel", request: "r1" }]);
    expect(run(initialFlow(qr), { type: "close" })[1]).toEqual([{ type: "qr.cancel", request: "r1" }]);
    expect(run(initialFlow(qr), { type: "begin" }, { type: "succeeded", me: {}, request: "r1" }, { type: "close" })[1])
      .toEqual([{ type: "accepted", me: {} }]);
  });

  it("drops late answers: after closing and for a request no longer shown", () => {
    const [closed, effects] = run(initialFlow(signIn), { type: "begin" }, { type: "close" },
      { type: "succeeded", me: { name: "A" } });
    expect([closed.accepted, closed.busy, effects]).toEqual([false, false, []]);
    const [other] = run(initialFlow({ name: "qr", request: "r2" }), { type: "begin" },
      { type: "failed", reply: { ok: false, error: "expired" }, request: "r1", now: 0 });
    expect([other.error, other.busy]).toEqual([null, false]);
  });

  it("keeps the codes step open", () => {
    expect(canClose(initialFlow({ name: "codes" }))).toBe(false);
    expect(canClose(initialFlow(signIn))).toBe(true);
  });
});

describe("texts", () => {
  it.each([[90_500, "1:31"], [0, "0:00"], [-5000, "0:00"], [1, "0:01"], [600_000, "10:00"], [NaN, "0:00"]])(
    "%s ms reads %s", (ms, text) => expect(formatTimeLeft(ms)).toBe(text));
  it.each([[" a@b.c ", true], ["a@b", false], ["a b@c.d", false], ["@b.c", false], ["a@@b.c", false], ["a@b.", false],
    ["x@mail.example.org", true]])("e-mail %j passes: %s", (text, ok) => expect(emailLooksValid(text)).toBe(ok));
  it("keeps six digits of a pasted code", () => {
    expect(codeDigits("12 34 56 78")).toBe("123456");
    expect(codeDigits("ab1")).toBe("1");
  });
  it("keys the reminder by the trimmed, lower-cased, URL-encoded e-mail", () => {
    expect(reminderKey(" A@B.c ")).toBe("brellix:totp-later:a%40b.c");
  });
});

// A command side that answers from a table and records the calls.
function commands(table) {
  const calls = [];
  const call = vi.fn(async (cmd, args) => {
    calls.push([cmd, args]);
    const a = table[cmd];
    if (a instanceof Error) throw a.message;
    return typeof a === "function" ? a(args) : a;
  });
  return { call, calls };
}

const STORAGE = "Secure credential storage is unavailable: locked. Try again to unlock your system keyring.";

describe("the auth adapter", () => {
  beforeEach(() => setSession(null));

  it.each([
    ["a usable answer", { ok: true, login_v1: true, book_binding_v1: true, ttl_seconds: 60 }, true],
    ["another lifetime", { ok: true, login_v1: true, book_binding_v1: true, ttl_seconds: 120 }, false],
    ["login off", { ok: true, login_v1: false, book_binding_v1: true, ttl_seconds: 60 }, false],
    ["a failure", { ok: false, error: "unavailable" }, false],
    ["a thrown failure", new Error("network"), false],
  ])("qr.capabilities: %s", async (_, answer, kept) => {
    const { call } = commands({ auth_qr_capabilities: answer });
    expect(await createAuth(call).qr.capabilities()).toEqual(kept ? answer : NO_QR);
  });

  it.each([
    ["unsupported", { ok: false, error: "unsupported" }, { ok: false, error: "unavailable" }],
    ["bad-request", { ok: false, error: "bad-request" }, { ok: false, error: "unavailable" }],
    ["device-pending", { ok: false, error: "device-pending" }, { ok: false, error: "unavailable" }],
    ["busy", { ok: false, error: "busy" }, { ok: false, error: "unavailable" }],
    ["rate-limited", { ok: false, error: "rate-limited", retryAfterS: 9 }, { ok: false, error: "rate-limited", retryAfterS: 9 }],
    ["a thrown text", new Error("the account service is not configured"), { ok: false, error: "network" }],
    ["a state", { ok: true, state: "pending", expires_at: "x" }, { ok: true, state: "pending", expires_at: "x" }],
  ])("the QR operations map %s", async (_, answer, want) => {
    const { call } = commands({ auth_qr_status: answer });
    expect(await createAuth(call).qr.status({ request: "r" })).toEqual(want);
  });

  it("the QR operations rethrow the storage message", async () => {
    const { call } = commands({ auth_qr_status: new Error(STORAGE) });
    await expect(createAuth(call).qr.status({ request: "r" })).rejects.toBe(STORAGE);
  });

  it.each([
    ["a good deadline", 1_800_000_000_000, { expires_at: new Date(1_800_000_000_000).toISOString() }, false],
    ["the last date", 8_640_000_000_000_000, { expires_at: new Date(8_640_000_000_000_000).toISOString() }, false],
    ["zero", 0, { ok: false, error: "expired" }, true],
    ["past the last date", 8_640_000_000_000_001, { ok: false, error: "expired" }, true],
    ["a fraction", 1.5, { ok: false, error: "expired" }, true],
    ["a text", "1800000000000", { ok: false, error: "expired" }, true],
  ])("qr.start with %s", async (_, ms, want, cancels) => {
    const { call, calls } = commands({ auth_qr_start: { ok: true, request: "r", payload: "p", expires_at: "svc", safe_deadline_ms: ms },
      auth_qr_cancel: { ok: true } });
    const got = await createAuth(call).qr.start({ request: "r" });
    expect(got).toMatchObject(want);
    expect(calls.some(([c]) => c === "auth_qr_cancel")).toBe(cancels);
  });

  it("qr.start answers unauthorized, after a cancel, when another start began meanwhile or the command said so", async () => {
    let release;
    const held = new Promise((r) => (release = r));
    const { call, calls } = commands({ auth_qr_start: ({ request }) => (request === "first" ? held : { ok: false, error: "unauthorized" }),
      auth_qr_cancel: { ok: true } });
    const auth = createAuth(call);
    const first = auth.qr.start({ request: "first" });
    const second = await auth.qr.start({ request: "second" });
    release({ ok: true, request: "first", payload: "p", expires_at: "e", safe_deadline_ms: 1 });
    expect(await first).toEqual({ ok: false, error: "unauthorized" });
    expect(second).toEqual({ ok: false, error: "unauthorized" });
    expect(calls.filter(([c]) => c === "auth_qr_cancel").map(([, a]) => a.request).sort()).toEqual(["first", "second"]);
  });

  it.each([
    ...["invalid-credentials", "invalid-code", "rate-limited", "expired", "unauthorized", "network", "conflict",
      "totp-management-disabled", "unavailable"].map((code) => [code, { ok: false, error: code }, code]),
    ["busy", { ok: false, error: "busy" }, "unavailable"],
    ["damaged", { ok: false, error: "damaged" }, "unavailable"],
    ["a thrown failure", new Error("temporary_identity_busy"), "unavailable"],
  ])("disableTotp: %s", async (_, answer, code) => {
    const { call } = commands({ auth_totp_disable: answer });
    expect(await createAuth(call).disableTotp({ password: "p", code: "123456", backup: false }))
      .toMatchObject({ ok: false, error: code });
  });

  it("disableTotp answers unauthorized when the signed-in account changed meanwhile", async () => {
    setSession({ id: "1", email: "a@b.c" });
    const { call } = commands({ auth_totp_disable: async () => {
      setSession({ id: "2", email: "x@y.z" });
      return { ok: true };
    } });
    expect(await createAuth(call).disableTotp({ password: "p", code: "1", backup: false }))
      .toEqual({ ok: false, error: "unauthorized" });
  });

  it.each([
    ...["invalid-credentials", "invalid-code", "rate-limited", "expired", "unauthorized", "network"]
      .map((code) => [code, code]),
    ["conflict", "network"], ["busy", "network"], ["totp-management-disabled", "network"],
  ])("deleteAccount: %s reads %s", async (code, want) => {
    const { call } = commands({ account_delete: { ok: false, error: code, retryAfterS: 3 } });
    expect(await createAuth(call).deleteAccount({ password: "p", code: "", backup: false }))
      .toEqual({ ok: false, error: want, retryAfterS: 3 });
  });

  it("sets the session on a finished sign-in and clears it on sign-out and deletion", async () => {
    const me = { id: "1", email: "a@b.c", name: "A" };
    const { call, calls } = commands({ auth_verify: { ok: true, me }, auth_sign_out: null, account_delete: { ok: true },
      auth_finish_sign_up: { ok: true, me }, auth_qr_finish: { ok: true, me }, auth_sign_up: { ok: true, pending: "p" } });
    const auth = createAuth(call, { lang: () => "zh" });
    await auth.verifySignIn({ challenge: "c", code: "", backup: false });
    expect(session()).toEqual(me);
    expect(await auth.signOut()).toEqual({ ok: true });
    expect(session()).toBe(null);
    await auth.qr.finish({ request: "r" });
    expect(session()).toEqual(me);
    await auth.deleteAccount({ password: "p", code: "", backup: false });
    expect(session()).toBe(null);
    await auth.finishSignUp({ pending: "p" });
    await auth.signUp({ email: " a@b.c", password: "x", terms: true, personalData: true });
    expect(calls.find(([c]) => c === "auth_finish_sign_up")[1]).toEqual({ pending: "p", skipTotp: false });
    expect(calls.find(([c]) => c === "auth_sign_up")[1])
      .toEqual({ email: " a@b.c", password: "x", terms: true, personalData: true, lang: "zh" });
  });

  it("me keeps the book's state for the same e-mail and fails when another operation began meanwhile", async () => {
    keepBookState((email) => (email === "a@b.c" ? { unlocked: true } : undefined));
    const { call } = commands({ auth_me: { id: "1", email: "a@b.c", address_book: { unlocked: false } } });
    const auth = createAuth(call);
    expect(await auth.me()).toMatchObject({ address_book: { unlocked: true } });
    expect(session()).toMatchObject({ address_book: { unlocked: true } });
    keepBookState(null);
    let release;
    const slow = createAuth(async (cmd) => (cmd === "auth_me" ? new Promise((r) => (release = r)) : null));
    const read = slow.me();
    await slow.signOut();
    release({ id: "1", email: "a@b.c" });
    await expect(read).rejects.toBe("account changed");
  });

  it("gates every operation, nested ones too, on the configuration", async () => {
    const real = { me: async () => "real", qr: { start: async () => "real start" } };
    const inert = { me: async () => "inert", qr: { start: async () => "inert start" } };
    let configured = false;
    const gated = gateAuth(real, inert, async () => configured);
    expect([await gated.me(), await gated.qr.start()]).toEqual(["inert", "inert start"]);
    configured = true;
    expect([await gated.me(), await gated.qr.start()]).toEqual(["real", "real start"]);
  });
});
