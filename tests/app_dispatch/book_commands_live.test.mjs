// The address-book commands through two `halvane-binding run` processes, A and B, each in a
// keychain of its own, against one local account service. The account is made by a
// `halvane-device` without a book; A sets the book up, B waits locked until A's recovery key opens
// it there. The service's "request METHOD PATH STATUS" lines show what was sent.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { startBindingTool, until } from "../ui/binding_tool.mjs";
import { startDevice } from "./device.mjs";
import { mailed } from "./totp.mjs";

const keyring = join(dirname(fileURLToPath(import.meta.url)), "../app_account/with_keyring.sh");
const email = `book-${process.pid}@example.org`;
const password = "a long passphrase 53";
let A, B;
const a = { label: "main", events: [] };
const b = { label: "main", events: [] };
let recoveryKey;
let ownerA, ownerB, meA;

// A page stand-in: it keeps the events and swallows the progress messages.
for (const page of [a, b]) {
  page.emit = async (name, payload) => { page.events.push({ name, payload }); };
  page.channel = () => ({ send: async () => {}, end: async () => {} });
}
const on = (tool, page) => (cmd, args = {}) => tool.call(page, cmd, args).then((v) => v, (failed) => ({ failed }));
let callA, callB;

const requests = (from = 0) => A.account.lines.slice(from).filter((l) => l.startsWith("request "));
const mark = () => A.account.lines.length;
const sent = (from, part) => requests(from).filter((l) => l.includes(part));

const changed = (page, version) => page.events.some((e) => e.name === "book-changed" && e.payload?.version === version);

// One line-driven `halvane-device` process.
const device = () => startDevice(A.account.listening);

// Waits until the page's watch stream is open on the service: a device signing in to the account
// is published to every open stream as "devices-changed".
async function streamsOpen(...pages) {
  const probe = device();
  try {
    await until("the watch streams", async () => {
      const before = pages.map((p) => p.events.length);
      const answer = await probe.call("sign_in", { email, password, code: "", backup: false, device: "probe" });
      assert.equal(answer.ok, true, JSON.stringify(answer));
      const seen = () => pages.every((p, i) => p.events.slice(before[i]).some((e) => e.name === "devices-changed"));
      return until("devices-changed", seen, 2_000).then(() => true, () => false);
    }, 60_000);
  } finally {
    await probe.stop();
  }
}

async function signIn(call) {
  const started = await call("auth_sign_in", { email, password });
  assert.equal(started.ok, true, JSON.stringify(started));
  assert.equal(started.totpRequired, false);
  const verified = await call("auth_verify", { challenge: started.challenge, code: "", backup: false });
  assert.equal(verified.ok, true, JSON.stringify(verified));
}

async function hostKey(call) {
  const status = await until("the host key", async () => {
    const s = await call("engine_host_start");
    return s.host_key ? s : null;
  });
  return status;
}

const dataOf = (tool) => join(tool.dir, "tool", "data");
const binFiles = (dir) => existsSync(dir)
  ? readdirSync(dir, { recursive: true }).filter((f) => String(f).endsWith(".bin")) : [];

before(async () => {
  A = await startBindingTool({ signUp: false, keyring });
  B = await startBindingTool({ signUp: false, keyring, sharing: A });
  A.attach(a);
  B.attach(b);
  callA = on(A, a);
  callB = on(B, b);
  // The account, made elsewhere and without a book.
  const maker = device();
  const up = await maker.call("sign_up", { email, password, lang: "en", terms: true, personal_data: true });
  assert.equal(up.ok, true, JSON.stringify(up));
  const verified = await maker.call("verify_email", { pending: up.pending, code: mailed(A.dir, email) });
  assert.equal(verified.ok, true, JSON.stringify(verified));
  assert.equal((await maker.call("finish_signup", { pending: up.pending, skip: true })).ok, true);
  await maker.stop();
  await signIn(callA);
  await signIn(callB);
});
after(async () => {
  await B?.stop();
  await A?.stop();
});

it("sets the book up on A, whose recovery key is shown until saved with the exact text", async () => {
  const opened = await callA("book_open");
  assert.equal(opened.ok, true, JSON.stringify(opened));
  assert.equal(opened.me.email, email);
  assert.match(opened.owner, /^[0-9a-f]{32}-[0-9a-f]{16}$/);
  ownerA = opened.owner;
  meA = opened.me;
  const owner = { owner: ownerA };
  assert.deepEqual(await callA("book_status", owner), { ok: true, state: "setup" });
  assert.deepEqual(await callA("book_setup", owner), { ok: true });
  assert.deepEqual(await callA("book_status", owner), { ok: true, state: "unlocked", recovery: true });

  const shown = await callA("book_recovery_key", owner);
  assert.equal(shown.ok, true, JSON.stringify(shown));
  recoveryKey = shown.recoveryKey;
  assert.match(recoveryKey, /^[A-Z2-7-]+$/);
  assert.deepEqual(await callA("book_recovery_key", owner), shown);
  assert.deepEqual(await callA("book_recovery_key_saved", { ...owner, key: recoveryKey.toLowerCase() }),
    { ok: false, error: "conflict" });
  assert.deepEqual(await callA("book_recovery_key_saved", { ...owner, key: recoveryKey }), { ok: true });
  assert.deepEqual(await callA("book_recovery_key", owner), { ok: true, recoveryKey: null });
});

it("saves on A for the next version, which A's watch reports; an old version is a conflict", async () => {
  assert.deepEqual(await callA("book_watch", { owner: ownerA }), { ok: true });
  await streamsOpen(a);
  const book = { computers: [], from_newer: { kept: true } };
  assert.deepEqual(await callA("book_save", { owner: ownerA, expected: 0, book }), { ok: true, version: 1 });
  await until("A's book-changed 1", () => changed(a, 1));
  assert.deepEqual(await callA("book_save", { owner: ownerA, expected: 0, book }),
    { ok: false, error: "conflict", version: 1 });
});

it("keeps B locked with its device code: no book, and no own-host binding written", async () => {
  const opened = await callB("book_open");
  assert.equal(opened.ok, true, JSON.stringify(opened));
  ownerB = opened.owner;
  const status = await callB("book_status", { owner: ownerB });
  assert.equal(status.state, "locked", JSON.stringify(status));
  assert.match(status.code, /^\d{3} \d{3}$/);
  assert.deepEqual(await callB("book_load", { owner: ownerB }), { ok: false, error: "device-pending" });

  await hostKey(callB);
  assert.deepEqual(await callB("book_own_host_binding", { owner: ownerB }), { ok: false, error: "device-pending" });
  assert.equal(existsSync(join(dataOf(B), "engine", "host", "owner-bindings.json")), false);
});

it("opens B with A's key typed loosely; a text or key that cannot be right sends no unlock", async () => {
  let from = mark();
  const zero = "0" + recoveryKey.slice(1);
  assert.deepEqual(await callB("book_recover", { owner: ownerB, key: zero }), { ok: false, error: "invalid-code" });
  assert.deepEqual(sent(from, "/v1/keys/recovery"), []);

  // Another valid key: the stored wrap does not open with it.
  from = mark();
  const other = (recoveryKey[0] === "A" ? "B" : "A") + recoveryKey.slice(1);
  assert.deepEqual(await callB("book_recover", { owner: ownerB, key: other }), { ok: false, error: "invalid-code" });
  assert.equal(sent(from, "GET /v1/keys/recovery ").length, 1, requests(from).join("\n"));
  assert.deepEqual(sent(from, "/v1/keys/recovery/unlock"), []);

  from = mark();
  const loose = recoveryKey.toLowerCase().replaceAll("-", " ");
  assert.deepEqual(await callB("book_recover", { owner: ownerB, key: loose }), { ok: true });
  assert.equal(sent(from, "POST /v1/keys/recovery/unlock").length, 1);
  assert.deepEqual(await callB("book_status", { owner: ownerB }), { ok: true, state: "unlocked", recovery: true });
  const loaded = await callB("book_load", { owner: ownerB });
  assert.deepEqual(loaded, { ok: true, version: 1, book: { computers: [], from_newer: { kept: true } } });
  assert.deepEqual(await callB("book_save", { owner: ownerB, expected: 1, book: loaded.book }), { ok: true, version: 2 });
  await until("B's save at A's watch", () => changed(a, 2));
});

it("serves a picture B has seen from its cache, and drops A's cache for a stale hash", async () => {
  const first = randomBytes(2000);
  const hashOf = (bytes) => createHash("sha256").update(bytes).digest().subarray(0, 16).toString("hex");
  const put = await callA("book_picture_put", { owner: ownerA, computerId: "c1", jpeg: first.toString("base64") });
  assert.deepEqual(put, { ok: true, hash: hashOf(first) });
  const get = { owner: ownerB, computerId: "c1", hash: put.hash };
  assert.deepEqual(await callB("book_picture_get", get), { ok: true, jpeg: first.toString("base64") });
  const from = mark();
  assert.deepEqual(await callB("book_picture_get", get), { ok: true, jpeg: first.toString("base64") });
  assert.deepEqual(sent(from, "/v1/address-book/pictures/"), []);

  const cache = join(A.dir, "tool", "cache");
  const second = randomBytes(1500);
  const newer = await callA("book_picture_put", { owner: ownerA, computerId: "c1", jpeg: second.toString("base64") });
  assert.deepEqual(newer, { ok: true, hash: hashOf(second) });
  assert.deepEqual(binFiles(cache).map((f) => f.split("/").at(-1).split("-")[1]), [`${newer.hash}.bin`]);
  assert.deepEqual(await callA("book_picture_get", { owner: ownerA, computerId: "c1", hash: put.hash }),
    { ok: true, jpeg: null });
  assert.deepEqual(binFiles(cache), []);
});

it("binds A's own host once hosting is on, with one secret and the incoming mode of the moment", async () => {
  assert.deepEqual(await callA("book_own_host_binding", { owner: ownerA }), { ok: true, binding: null });
  const { host_key: key } = await hostKey(callA);
  const first = await callA("book_own_host_binding", { owner: ownerA, access_floors: { [key]: 0 } });
  assert.equal(first.ok, true, JSON.stringify(first));
  const bound = first.binding;
  assert.equal(bound.platform, "linux");
  assert.equal(bound.account_id, meA.id);
  assert.equal(bound.host_key, key);
  assert.match(bound.secret, /^[0-9a-f]{64}$/);
  assert.equal(bound.incoming_mode, "on-request");
  assert.ok(existsSync(join(dataOf(A), "engine", "host", "owner-bindings.json")));

  const set = await callA("engine_set_unattended", { password: "an unattended passphrase 53" });
  assert.equal(set?.failed, undefined, JSON.stringify(set));
  const again = await callA("book_own_host_binding", { owner: ownerA, access_floors: null });
  assert.equal(again.binding.secret, bound.secret);
  assert.equal(again.binding.incoming_mode, "unattended");
});

it("answers A's viewer key once its viewer has an identity, and refuses a damaged one", async () => {
  assert.deepEqual(await callA("book_viewer_key", { owner: ownerA }), { ok: true, client_key: null });
  const { address } = await hostKey(callB);
  // The first connect makes the viewer's identity; whether it gets through is not this test's.
  callA("engine_connect", { address, password: "not the password", onState: { __channel__: 1 } });
  const viewer = join(dataOf(A), "engine", "viewer");
  const answer = await until("A's viewer key", async () => {
    const k = await callA("book_viewer_key", { owner: ownerA });
    return k.client_key ? k : null;
  });
  const printed = execFileSync(process.env.HALVANE_ENDPOINT_BIN, ["key", "--state", viewer], { encoding: "utf8" }).trim().replace(/^key /, "");
  assert.equal(answer.client_key, printed);

  const file = join(viewer, "identity.key");
  const seed = readFileSync(file);
  writeFileSync(file, seed.subarray(0, 31));
  assert.deepEqual(await callA("book_viewer_key", { owner: ownerA }), { ok: false, error: "damaged" });
  assert.equal(readFileSync(file).length, 31, "left as it was");
  writeFileSync(file, seed);
});

it("refuses the owner text of before a sign-out and sign-in from every owner row, sending nothing", async () => {
  const stale = ownerA;
  assert.equal(await callA("auth_sign_out"), null);
  await signIn(callA);
  await hostKey(callA);
  const from = mark();
  const rows = {
    book_status: {}, book_setup: {}, book_load: {}, book_watch: {}, book_new_recovery: {},
    book_recovery_key: {}, book_save: { expected: 2, book: {} }, book_recovery_key_saved: { key: recoveryKey },
    book_recover: { key: recoveryKey }, book_picture_get: { computerId: "c1", hash: "0".repeat(32) },
    book_picture_put: { computerId: "c1", jpeg: "/9j/" }, book_picture_delete: { computerId: "c1" },
    book_viewer_key: {}, book_own_host_binding: {},
  };
  for (const [cmd, args] of Object.entries(rows)) {
    assert.deepEqual(await callA(cmd, { owner: stale, ...args }), { ok: false, error: "unauthorized" }, cmd);
  }
  // What the rows would send; the host's own requests and the ending watch are not theirs.
  const book = (l) => / \/v1\/(keys|address-book)/.test(l) && !l.includes("/v1/address-book/events");
  assert.deepEqual(requests(from).filter(book), []);

  const opened = await callA("book_open");
  ownerA = opened.owner;
  assert.notEqual(ownerA, stale);
  assert.equal((await callA("book_status", { owner: ownerA })).state, "unlocked");
});

it("answers network while the service is down, and the watches go on once it is back", async () => {
  assert.deepEqual(await callA("book_watch", { owner: ownerA }), { ok: true });
  assert.deepEqual(await callB("book_watch", { owner: ownerB }), { ok: true });
  const service = A.account;
  const gone = new Promise((r) => service.child.once("exit", r));
  service.child.kill("SIGTERM");
  await gone;
  const loaded = { computers: [] };
  assert.deepEqual(await callA("book_save", { owner: ownerA, expected: 2, book: loaded }), { ok: false, error: "network" });

  const port = new URL(service.listening).port;
  const child = spawn(process.env.HALVANE_ACCOUNT_BIN, ["--listen", `127.0.0.1:${port}`, "--state", join(A.dir, "account")],
    { stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((resolve) => createInterface({ input: child.stdout }).on("line", (line) => {
    if (line.startsWith("listening on ")) resolve();
    else service.lines.push(line);
  }));
  service.child = child;
  await streamsOpen(a, b);
  const saved = await callA("book_save", { owner: ownerA, expected: 2, book: loaded });
  assert.deepEqual(saved, { ok: true, version: 3 });
  await until("book-changed 3 at B", () => changed(b, 3));
});
