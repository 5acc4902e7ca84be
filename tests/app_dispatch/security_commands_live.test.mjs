// The security screen's and QR sign-in's commands through two `halvane-binding run` on one local
// account service, each in a keychain of its own: A starts with a fresh account and its address
// book, B signs up through the commands; `halvane-device` C is a second device of B's account.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";
import { startBindingTool } from "../ui/binding_tool.mjs";
import { mailed as mailedTo, step, totp } from "./totp.mjs";
import { startDevice as startDeviceOn } from "./device.mjs";

const main = { label: "main" };
const email = `security-${process.pid}@example.org`;
const password = "a long passphrase 42";
const keyring = fileURLToPath(new URL("../app_account/with_keyring.sh", import.meta.url));
let a;
let b;

// The call's answer, or {failed: text} for a failed call.
const on = (tool) => (cmd, args = {}) => tool.call(main, cmd, args).then((v) => v, (failed) => ({ failed }));
let callA;
let callB;
const mailed = () => mailedTo(a.dir, email);

const startDevice = () => startDeviceOn(a.account.listening);

before(async () => {
  a = await startBindingTool({ signUp: true });
  b = await startBindingTool({ signUp: false, sharing: a, keyring });
  callA = on(a);
  callB = on(b);
});
after(async () => {
  await b?.stop();
  await a?.stop();
});

it("sets the authenticator up with a password and a code, and takes it off with a backup code", async () => {
  const signedUp = await callB("auth_sign_up", { email, password, terms: true, personalData: true, lang: "en" });
  assert.equal(signedUp.ok, true, JSON.stringify(signedUp));
  const verified = await callB("auth_verify_email", { pending: signedUp.pending, code: mailed() });
  assert.equal(verified.ok, true, JSON.stringify(verified));
  const finished = await callB("auth_finish_sign_up", { pending: signedUp.pending, skipTotp: true });
  assert.equal(finished.ok, true, JSON.stringify(finished));

  assert.deepEqual(await callB("auth_totp_setup", { password: "not the passphrase" }),
    { ok: false, error: "invalid-credentials" });
  const setup = await callB("auth_totp_setup", { password });
  assert.equal(setup.ok, true, JSON.stringify(setup));
  assert.match(setup.uri, /^otpauth:\/\/totp\//);
  const right = totp(setup.secret, step());
  const wrong = String((Number(right) + 1) % 1_000_000).padStart(6, "0");
  assert.deepEqual(await callB("auth_totp_confirm", { pending: setup.pending, code: wrong }),
    { ok: false, error: "invalid-code" });
  const confirmed = await callB("auth_totp_confirm", { pending: setup.pending, code: right });
  assert.equal(confirmed.ok, true, JSON.stringify(confirmed));
  assert.equal(confirmed.backupCodes.length, 10);
  assert.equal((await callB("auth_me")).totp_enabled, true);

  assert.deepEqual(await callB("auth_totp_disable", { password, code: confirmed.backupCodes[0], backup: true }), { ok: true });
  assert.equal((await callB("auth_me")).totp_enabled, false);
});

it("hands A's account to B by QR code, once", async () => {
  assert.deepEqual(await callB("auth_qr_start", { request: "x".repeat(15) }), { ok: false, error: "bad-request" });
  const request = randomUUID();
  const started = await callB("auth_qr_start", { request });
  assert.equal(started.ok, true, JSON.stringify(started));
  assert.equal(started.request, request);
  assert.ok(started.safe_deadline_ms > Date.now(), JSON.stringify(started));
  assert.equal(Object.keys(JSON.parse(started.payload)).length, 8, "the book kind's members");

  const first = await callA("auth_qr_inspect", { payload: started.payload });
  assert.equal(first.ok, true, JSON.stringify(first));
  const second = await callA("auth_qr_inspect", { payload: started.payload });
  assert.equal(second.ok, true, JSON.stringify(second));
  assert.notEqual(first.owner, second.owner);
  assert.deepEqual(await callA("auth_qr_confirm", { owner: first.owner }), { ok: false, error: "expired" });
  assert.deepEqual(await callA("auth_qr_confirm", { owner: second.owner }), { ok: true });

  const status = await callB("auth_qr_status", { request });
  assert.equal(status.ok, true, JSON.stringify(status));
  assert.equal(status.state, "approved");
  const finished = await callB("auth_qr_finish", { request });
  assert.equal(finished.ok, true, JSON.stringify(finished));
  assert.equal(finished.me.email, (await callA("auth_me")).email);
  assert.deepEqual(await callB("auth_qr_finish", { request }), { ok: false, error: "expired" });
  assert.equal((await callB("auth_me")).address_book, "unlocked");

  assert.deepEqual(await callB("auth_qr_cancel", { request }), { ok: true });
  assert.equal(await callB("auth_me"), null, "the cancel signed B out");
});

it("deletes B's account with its password only, signing out every device", async () => {
  const signedIn = await callB("auth_sign_in", { email, password });
  assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
  assert.equal(signedIn.totpRequired, false);
  const verified = await callB("auth_verify", { challenge: signedIn.challenge, code: "", backup: false });
  assert.equal(verified.ok, true, JSON.stringify(verified));
  assert.equal((await callB("auth_me")).email, email);
  const c = startDevice();
  try {
    const other = await c.call("sign_in", { email, password });
    assert.equal(other.ok, true, JSON.stringify(other));

    const refused = await callB("account_delete", { password: "not the passphrase", code: "", backup: false });
    assert.equal(refused.ok, false);
    assert.equal(refused.error, "invalid-credentials");
    assert.equal((await callB("auth_me")).email, email, "nothing changed");
    assert.equal((await c.call("me")).ok, true);

    assert.deepEqual(await callB("account_delete", { password, code: "", backup: false }), { ok: true });
    assert.equal(await callB("auth_me"), null);
    assert.equal((await c.call("me")).error, "unauthorized");
  } finally {
    await c.stop();
  }
});
