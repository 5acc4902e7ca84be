// The account commands through `halvane-binding run` against the local account service (run with
// --require-totp) and a private keyring: one account from sign-up to a new password, as every
// password step is a memory-hard key stretching.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { startBindingTool, until } from "../ui/binding_tool.mjs";
import { mailed as mailedTo, step, totp } from "./totp.mjs";

const main = { label: "main" };
const email = `live-${process.pid}@example.org`;
const password = "a long passphrase 42";
const newPassword = "another long passphrase 43";
let tool;
let totpSecret;
let backupCodes;

// The call's answer, or {failed: text} for a failed call.
const call = (cmd, args = {}) => tool.call(main, cmd, args).then((v) => v, (failed) => ({ failed }));
const mailed = () => mailedTo(tool.dir, email);

before(async () => {
  tool = await startBindingTool({ signUp: false, accountArgs: ["--require-totp"] });
});
after(async () => {
  await tool?.stop();
});

it("signs up with the authenticator, keeps no skip, and signs out", async () => {
  assert.equal(await call("auth_me"), null, "nothing stored: no account");
  const signedUp = await call("auth_sign_up", { email, password, terms: true, personalData: true, lang: "en" });
  assert.equal(signedUp.ok, true, JSON.stringify(signedUp));
  const { pending } = signedUp;
  const verified = await call("auth_verify_email", { pending, code: mailed() });
  assert.equal(verified.ok, true);
  assert.equal(verified.canSkipTotp, false);
  assert.match(verified.uri, /^otpauth:\/\/totp\//);
  totpSecret = verified.secret;
  assert.deepEqual(await call("auth_finish_sign_up", { pending, skipTotp: true }),
    { ok: false, error: "deferral-disabled" });
  const confirmed = await call("auth_confirm_totp", { pending, code: totp(totpSecret, step()) });
  assert.equal(confirmed.ok, true);
  backupCodes = confirmed.backupCodes;
  assert.equal(backupCodes.length, 10);
  const finished = await call("auth_finish_sign_up", { pending, skipTotp: false });
  assert.equal(finished.ok, true, JSON.stringify(finished));
  assert.equal(finished.me.email, email);
  assert.equal((await call("auth_me")).email, email);
  assert.equal(await call("auth_sign_out"), null);
  assert.equal(await call("auth_me"), null, "signed out");
});

it("signs in with a code, then a backup code once, and holds wrong codes off", async () => {
  const signIn = async () => {
    const answer = await call("auth_sign_in", { email, password });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.equal(answer.totpRequired, true);
    return answer.challenge;
  };
  // The next step's code: the enrolment spent this step's.
  let verified = await call("auth_verify", { challenge: await signIn(), code: totp(totpSecret, step() + 1), backup: false });
  assert.equal(verified.ok, true, JSON.stringify(verified));
  assert.equal(verified.me.email, email);
  assert.equal(await call("auth_sign_out"), null);

  verified = await call("auth_verify", { challenge: await signIn(), code: backupCodes[0], backup: true });
  assert.equal(verified.ok, true, JSON.stringify(verified));
  assert.equal(await call("auth_sign_out"), null);

  const challenge = await signIn();
  assert.deepEqual(await call("auth_verify", { challenge, code: backupCodes[0], backup: true }),
    { ok: false, error: "invalid-code" }, "a backup code is good once");
  for (let i = 0; i < 4; i++) {
    assert.deepEqual(await call("auth_verify", { challenge, code: "12345x", backup: false }),
      { ok: false, error: "invalid-code" });
  }
  const held = await call("auth_verify", { challenge, code: "12345x", backup: false });
  assert.equal(held.error, "rate-limited");
  assert.ok(held.retryAfterS > 0 && held.retryAfterS <= 300, JSON.stringify(held));
  assert.equal(await call("auth_me"), null, "still signed out");
});

it("resets the password: a weak one sends nothing, the old one is refused, the new one works", async () => {
  const started = await call("auth_reset_start", { email });
  assert.equal(started.ok, true);
  const code = mailed();
  // The service logs a request once it has answered it, so the start's own line may come after the
  // answer: it is awaited before the lines that follow are taken as the weak password's.
  await until("the reset start's request line", () =>
    tool.account.lines.some((l) => l.startsWith("request POST /v1/auth/password/reset ")));
  const before = tool.account.lines.length;
  assert.deepEqual(await call("auth_reset_finish", { pending: started.pending, code, password: "short" }),
    { ok: false, error: "weak-password" });
  assert.deepEqual(tool.account.lines.slice(before), [], "no request reached the service");
  assert.deepEqual(await call("auth_reset_finish", { pending: started.pending, code, password: newPassword }), { ok: true });
  assert.deepEqual(await call("auth_sign_in", { email, password }), { ok: false, error: "invalid-credentials" });
  const signedIn = await call("auth_sign_in", { email, password: newPassword });
  assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
  assert.equal(signedIn.totpRequired, true);
});
