// The account-wide commands through `halvane-binding run` against the local account service and
// a private keyring: the tool's device signs the account up and holds its address book; other
// devices are `halvane-device` processes signed in to the same account. The rendezvous service
// takes only tickets the account service signed.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { startBindingTool } from "../ui/binding_tool.mjs";
import { startDevice as startDeviceOn } from "./device.mjs";

const main = { label: "main" };
const email = `wide-${process.pid}@example.org`;
const password = "a long passphrase 54";
let tool;
const devices = [];

const call = (cmd, args = {}) => tool.call(main, cmd, args).then((v) => v, (failed) => ({ failed }));

// One device's account client, stopped after the file's cases.
function startDevice() {
  const device = startDeviceOn(tool.account.listening);
  devices.push(device);
  return device;
}

async function signedIn(name) {
  const device = startDevice();
  const answer = await device.call("sign_in", { email, password, code: "", backup: false, device: name });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return device;
}

// The account service's "request METHOD PATH STATUS" lines since `from`.
const requests = (from = 0) => tool.account.lines.slice(from).filter((l) => l.startsWith("request "));
const mark = () => tool.account.lines.length;

async function listed(name) {
  const list = await call("devices_list");
  assert.equal(list.ok, true, JSON.stringify(list));
  return list.devices.find((d) => d.name === name);
}

before(async () => {
  tool = await startBindingTool({ signUpAs: { email, password }, rvTicketKey: true });
  // Answered once the tool's sign-up is done.
  assert.equal((await call("auth_me")).email, email);
});
after(async () => {
  for (const d of devices) await d.stop();
  await tool?.stop();
});

it("lists a pending device with its own code and approves it only with that code", async () => {
  const c = await signedIn("Laptop C");
  const status = await c.call("book_status");
  assert.equal(status.state, "locked", JSON.stringify(status));
  const entry = await listed("Laptop C");
  assert.equal(entry.status, "pending");
  assert.equal(entry.code, status.code);
  assert.deepEqual(Object.keys(entry).sort(),
    ["code", "created_at", "current", "id", "last_seen_at", "name", "platform", "status"]);

  let from = mark();
  assert.deepEqual(await call("device_approve", { id: entry.id, code: entry.code.replace(" ", "") }),
    { ok: false, error: "damaged" });
  assert.equal(requests(from).filter((l) => l.includes("/approve")).length, 0);
  assert.deepEqual(await call("device_approve", { id: entry.id, code: entry.code }), { ok: true });
  const unlocked = await c.call("book_status");
  assert.equal(unlocked.ok, true, JSON.stringify(unlocked));
  assert.equal(unlocked.code, undefined, JSON.stringify(unlocked));
  assert.equal(unlocked.state, "unlocked", JSON.stringify(unlocked));

  const own = (await call("devices_list")).devices.find((d) => d.current);
  assert.deepEqual(await call("device_approve", { id: own.id, code: own.code }), { ok: false, error: "not-found" });
});

it("sends no request for an id outside the service's form", async () => {
  const from = mark();
  for (const cmd of ["device_approve", "device_deny"]) {
    assert.deepEqual(await call(cmd, { id: "../keys/device", code: "123 456" }), { ok: false, error: "not-found" }, cmd);
  }
  assert.deepEqual(requests(from), []);
});

it("denies a pending device, whose next call is refused", async () => {
  const e = await signedIn("Phone E");
  const entry = await listed("Phone E");
  assert.deepEqual(await call("device_deny", { id: entry.id }), { ok: true });
  const next = await e.call("devices");
  assert.equal(next.ok, false, JSON.stringify(next));
});

it("lists the live sessions of the asked computers only", async () => {
  const holder = await signedIn("Desk H");
  const entry = await listed("Desk H");
  assert.deepEqual(await call("device_approve", { id: entry.id, code: entry.code }), { ok: true });
  assert.equal((await holder.call("book_status")).ok, true);
  assert.equal((await holder.call("live_hold", { computer: "c1", agent: false })).ok, true);
  const live = await call("live_list", { computers: ["c1", "c2"] });
  assert.equal(live.ok, true, JSON.stringify(live));
  assert.equal(live.sessions.length, 1);
  assert.equal(live.sessions[0].computer_id, "c1");
  assert.equal(live.sessions[0].device_name, "Desk H");
  assert.equal(live.sessions[0].mine, false);

  const from = mark();
  assert.deepEqual(await call("live_list", { computers: [] }), { ok: true, sessions: [] });
  assert.equal(requests(from).filter((l) => l.startsWith("request GET /v1/address-book/live ")).length, 1);
  assert.match(String((await call("live_list", { computers: [1] })).failed), /invalid args `computers`/);
});

it("removes a device by the id as listed, and sends other ids unchanged or not at all", async () => {
  await signedIn("Old D");
  const entry = await listed("Old D");
  const upper = entry.id.toUpperCase();
  let from = mark();
  assert.deepEqual(await call("device_remove", { id: upper }), { ok: false, error: "not-found" });
  assert.ok(requests(from).some((l) => l.startsWith(`request POST /v1/devices/${upper}/remove `)), requests(from).join("\n"));
  from = mark();
  assert.deepEqual(await call("device_remove", { id: `{${entry.id}}` }), { ok: false, error: "not-found" });
  assert.deepEqual(requests(from), []);
  assert.deepEqual(await call("device_remove", { id: entry.id }), { ok: true });
  assert.equal(await listed("Old D"), undefined);
});

it("reads the security log and the notification feed", async () => {
  const guesser = startDevice();
  const wrong = await guesser.call("sign_in", { email, password: "not the passphrase", code: "", backup: false });
  assert.equal(wrong.error, "invalid-credentials");
  const log = await call("security_log");
  assert.equal(log.ok, true, JSON.stringify(log));
  assert.ok(log.events.length > 0);
  for (const e of log.events) assert.deepEqual(Object.keys(e).sort(), ["at", "device", "id", "ip", "kind"]);
  const kinds = new Set(log.events.map((e) => e.kind));
  for (const kind of ["login", "login-failed", "device-approved", "device-denied", "device-removed"])
    assert.ok(kinds.has(kind), `${kind} in ${[...kinds]}`);
  assert.ok([...kinds].every((k) => !k.includes("_")), [...kinds].join());
  const feed = await call("notifications_list");
  assert.equal(feed.ok, true, JSON.stringify(feed));
  assert.ok(feed.notifications.some((n) => n.kind === "device-pending" && n.device === "Laptop C"), JSON.stringify(feed));
});

it("sends feedback, with the diagnostics only when asked to attach them", async () => {
  const from = mark();
  for (const attach of [false, true]) {
    const sent = await call("feedback_send", { message: "the picture froze", contactOk: true, attach, lang: "en" });
    assert.equal(sent.ok, true, JSON.stringify(sent));
  }
  assert.equal(requests(from).filter((l) => l.startsWith("request POST /v1/feedback 2")).length, 2, requests(from).join("\n"));
});

it("asks the rendezvous service about the computers that have a target, with one ticket", async () => {
  const tickets = () => requests().filter((l) => l.startsWith("request POST /v1/network/presence ")).length;
  const before = tickets();
  assert.deepEqual(await call("presence_query", { computers: [] }), { ok: true, items: [] });
  assert.deepEqual(await call("presence_query", { computers: [{ id: "x", address: "12345678", key: null }] }),
    { ok: true, items: [] });
  assert.equal(tickets(), before, "no target: no ticket");

  const computers = [
    { id: "by-address", address: "123 456 789" },
    { id: "by-key", key: "ab".repeat(32) },
    { id: "eight", address: "12345678" },
  ];
  for (let round = 0; round < 2; round++) {
    const answer = await call("presence_query", { computers });
    assert.deepEqual(answer, { ok: true, items: [
      { id: "by-address", online: false, rtt_ms: null },
      { id: "by-key", online: false, rtt_ms: null },
    ] });
  }
  assert.equal(tickets(), before + 1, "the ticket is reused");

  // The tool's own host, once registered, is online by its address and by its key.
  let host = await call("engine_host_start");
  for (let i = 0; i < 100 && !(host.online && host.address && host.host_key); i++) {
    await new Promise((r) => setTimeout(r, 100));
    host = await call("engine_host_start");
  }
  assert.equal(host.online, true, JSON.stringify(host));
  const own = await call("presence_query", { computers: [
    { id: "by-address", address: host.address }, { id: "by-key", key: host.host_key }, ...computers] });
  assert.equal(own.ok, true, JSON.stringify(own));
  assert.deepEqual(own.items.map((i) => [i.id, i.online]),
    [["by-address", true], ["by-key", true], ["by-address", false], ["by-key", false]]);
  assert.match(String((await call("presence_query", { computers: [{ key: "ab" }] })).failed), /invalid args `computers`/);
});

it("answers \"denied\" after one more ticket when the rendezvous service refuses tickets", async () => {
  // Its own services: a rendezvous service that trusts another signing key.
  const other = await startBindingTool({ rvTicketKey: "cd".repeat(32) });
  try {
    const ask = (computers) => other.call(main, "presence_query", { computers });
    const tickets = () => other.account.lines.filter((l) => l.startsWith("request POST /v1/network/presence ")).length;
    assert.deepEqual(await ask([{ id: "a", address: "123456789" }]), { ok: false, error: "denied" });
    assert.equal(tickets(), 2);
  } finally {
    await other.stop();
  }
});
