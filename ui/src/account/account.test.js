// The account screens' rules: this computer's event store, the log's merge and kinds, the read
// set, the device order, the answer outcomes, the panel's items and the detail lines.
import { afterEach, describe, expect, it } from "vitest";
import { readSecurityEvents, recordSecurityEvent, KEEP_MS } from "./securityEvents.js";
import { accountEvents, accountNotifications, answerOutcome, bookError, detailLine, maintenanceItem, markRead,
  mergeSecurityLog, panelItems, sortDevices, unreadItems, updateItem } from "./logic.js";
import { createAccountOps } from "./ops.js";

const KEY = "brellix.history.security";
const NOW = Date.parse("2026-06-01T12:00:00Z");
const iso = (ms) => new Date(ms).toISOString();

function useStorage(initial = {}, { failing = false } = {}) {
  const map = new Map(Object.entries(initial));
  const storage = {
    getItem: (k) => {
      if (failing) throw new Error("denied");
      return map.has(k) ? map.get(k) : null;
    },
    setItem: (k, v) => {
      if (failing) throw new Error("denied");
      map.set(k, String(v));
    },
    removeItem: (k) => map.delete(k),
  };
  Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true, writable: true });
  return map;
}
afterEach(() => delete globalThis.localStorage);

const ev = (id, at, extra = {}) => ({ id, at: iso(at), kind: "requests_on", subject: null, address: null, count: null,
  first_contact: false, ...extra });

describe("this computer's event store", () => {
  it.each([
    ["an event just inside 90 days is kept", [ev("a", NOW - KEEP_MS + 1000)], ["a"]],
    ["an event older than 90 days is dropped", [ev("old", NOW - KEEP_MS - 1000), ev("b", NOW - 1000)], ["b"]],
    ["the order is newest first", [ev("older", NOW - 5000), ev("newer", NOW - 1000)], ["newer", "older"]],
    ["a subject that is a number makes the whole value empty", [ev("a", NOW - 1000), ev("b", NOW, { subject: 7 })], []],
    ["an entry without kind makes it empty", [{ id: "x", at: iso(NOW) }], []],
  ])("%s", (_, stored, ids) => {
    const map = useStorage({ [KEY]: JSON.stringify(stored) });
    expect(readSecurityEvents(NOW).map((e) => e.id)).toEqual(ids);
    expect(JSON.parse(map.get(KEY)).map((e) => e.id)).toEqual(ids);
  });

  it.each([["not an array", '{"a":1}'], ["not JSON", "{"], ["an array of texts", '["a"]']])(
    "a stored value that is %s reads as empty", (_, text) => {
      useStorage({ [KEY]: text });
      expect(readSecurityEvents(NOW)).toEqual([]);
    });

  it("records in front, keeps 200, and drops the 201st newest", () => {
    const stored = Array.from({ length: 200 }, (_, i) => ev(`e${i}`, NOW - 1000 * (i + 1)));
    const map = useStorage({ [KEY]: JSON.stringify(stored) });
    const made = recordSecurityEvent("request_declined", "Ann", "123456789", true, NOW);
    expect(made).toMatchObject({ kind: "request_declined", subject: "Ann", address: "123456789", count: null,
      first_contact: true, at: iso(NOW) });
    expect(made.id).toMatch(new RegExp(`^local-${NOW.toString(36)}-[0-9a-z]{6}$`));
    const kept = JSON.parse(map.get(KEY));
    expect(kept).toHaveLength(200);
    expect(kept[0].id).toBe(made.id);
    expect(kept.at(-1).id).toBe("e198");
  });

  it("defaults the subject, address and first contact, and survives a refusing storage", () => {
    useStorage({});
    expect(recordSecurityEvent("requests_off", undefined, undefined, undefined, NOW))
      .toMatchObject({ subject: null, address: null, first_contact: false });
    useStorage({}, { failing: true });
    expect(() => recordSecurityEvent("requests_off")).not.toThrow();
    expect(readSecurityEvents()).toEqual([]);
  });
});

describe("the security log", () => {
  it("keeps the listed account kinds with underscores, merged newest first", () => {
    const account = accountEvents([
      { id: "1", kind: "login-failed", at: iso(NOW - 3000), ip: "10.0.0.1", device: "" },
      { id: "2", kind: "future-kind", at: iso(NOW), ip: "", device: "" },
      { id: "3", kind: "device-removed", at: iso(NOW - 1000), ip: "", device: "Laptop" },
    ]);
    expect(account).toEqual([
      { id: "account-1", at: iso(NOW - 3000), kind: "login_failed", subject: null, address: null, count: null,
        first_contact: false, ip: "10.0.0.1" },
      { id: "account-3", at: iso(NOW - 1000), kind: "device_removed", subject: "Laptop", address: null, count: null,
        first_contact: false, ip: null },
    ]);
    const merged = mergeSecurityLog([ev("local-a", NOW - 2000), ev("local-b", NOW)], account);
    expect(merged.map((e) => e.id)).toEqual(["local-b", "account-3", "local-a", "account-1"]);
  });

  it("shows this computer's events alone when the account's call is rejected, and says so in the log", async () => {
    const lines = [];
    const ops = createAccountOps({ call: async () => Promise.reject("engine gone"), book: {}, log: (l) => lines.push(l),
      localEvents: () => [ev("local-a", NOW)] });
    expect((await ops.securityLog()).map((e) => e.id)).toEqual(["local-a"]);
    expect(lines).toEqual(["security log, the account: engine gone"]);
  });

  it.each([
    [{ kind: "request_declined", subject: "Ann", address: "123456789" },
      ["security.request_declined.detail", { subject: "Ann", address: "123 456 789" }]],
    [{ kind: "report_sent", subject: "Ann", address: "987654321" }, ["security.report_sent.detail", { address: "987 654 321" }]],
    [{ kind: "unattended_enabled", subject: null }, ["security.thisComputer", {}]],
    [{ kind: "unattended_enabled", subject: "Desk" }, ["security.unattended_enabled.detail", { subject: "Desk" }]],
    [{ kind: "viewer_blocked", subject: "Bob" }, ["security.named", { subject: "Bob" }]],
    [{ kind: "device_pending", subject: null }, null],
    [{ kind: "login", ip: "10.1.2.3" }, ["security.fromIp", { ip: "10.1.2.3" }]],
    [{ kind: "login", ip: null }, null],
  ])("detail of %j", (event, want) => {
    expect(detailLine(event)).toEqual(want);
  });
});

describe("notifications", () => {
  it("keeps the eight kinds as account items", () => {
    expect(accountNotifications([
      { id: "7", kind: "device-pending", at: "2026-06-01T10:00:00Z", device: "Phone" },
      { id: "8", kind: "signup", at: "2026-06-01T10:00:00Z", device: "" },
      { id: "9", kind: "password-reset", at: "2026-06-01T11:00:00Z", device: "" },
    ])).toEqual([
      { id: "account-7", at: "2026-06-01T10:00:00Z", read: false, kind: "account", event: "device-pending", device: "Phone" },
      { id: "account-9", at: "2026-06-01T11:00:00Z", read: false, kind: "account", event: "password-reset", device: null },
    ]);
  });

  it.each([
    [{ phase: "available", offer: { version: "1.2.0" } }, "update-1.2.0"],
    [{ phase: "ready", offer: { version: "1.2.0", mandatory: true } }, "update-ready-1.2.0"],
    [{ phase: "downloading", offer: { version: "1.2.0" } }, null],
    [{ phase: "idle", offer: null }, null],
  ])("the update item of %j is %s", (update, id) => {
    expect(updateItem(update)?.id ?? null).toBe(id);
  });

  it.each([
    [{ maintenance: { state: "active", ends_at: "2026-06-01T13:00:00Z" } }, "maintenance-active-"],
    [{ maintenance: { state: "scheduled", starts_at: "2026-06-02T01:00:00Z" } }, "maintenance-scheduled-2026-06-02T01:00:00Z"],
    [{ maintenance: { state: "none" } }, null],
    [undefined, null],
  ])("the maintenance item of %j is %s", (doc, id) => {
    expect(maintenanceItem(doc)?.id ?? null).toBe(id);
  });

  it("orders update, maintenance, then the account's, and a later notification is unread again", () => {
    const first = panelItems({ update: { phase: "ready", offer: { version: "2.0.0" } },
      status: { maintenance: { state: "active" } }, account: accountNotifications([{ id: "1", kind: "device-denied", at: "x" }]) });
    expect(first.map((i) => i.id)).toEqual(["update-ready-2.0.0", "maintenance-active-", "account-1"]);
    const read = markRead([], first.map((i) => i.id));
    expect(unreadItems(first, read)).toEqual([]);
    const later = [...first, ...accountNotifications([{ id: "2", kind: "totp-failed", at: "y" }])];
    expect(unreadItems(later, read).map((i) => i.id)).toEqual(["account-2"]);
  });

  it("the read set keeps the last 300 ids without repeats", () => {
    const set = markRead(Array.from({ length: 299 }, (_, i) => `n${i}`), ["n5", "a", "b"]);
    expect(set).toHaveLength(300);
    expect(set[0]).toBe("n1");
    expect(set.slice(-2)).toEqual(["a", "b"]);
    expect(set.filter((id) => id === "n5")).toHaveLength(1);
  });

  it.each([["unauthorized", []]])("a %s answer is an empty list; another failure rejects", async (code, want) => {
    const ops = (reply) => createAccountOps({ call: async () => reply, book: {} });
    expect(await ops({ ok: false, error: code }).notifications()).toEqual(want);
    await expect(ops({ ok: false, error: "network" }).notifications()).rejects.toBe("network");
  });
});

describe("devices", () => {
  it("sorts pending first, then this device, then by last seen", () => {
    const list = [
      { id: "old", status: "active", last_seen_at: "2026-05-01T00:00:00Z" },
      { id: "me", status: "active", current: true, last_seen_at: "2026-01-01T00:00:00Z" },
      { id: "new", status: "active", last_seen_at: "2026-05-30T00:00:00Z" },
      { id: "wait", status: "pending", last_seen_at: "" },
    ];
    expect(sortDevices(list).map((d) => d.id)).toEqual(["wait", "me", "new", "old"]);
  });

  it.each([
    [{ ok: true }, true, "prompt", "allowed"],
    [{ ok: true }, false, "page", "revoked"],
    [{ ok: false, error: "not-found" }, true, "prompt", "answered"],
    [{ ok: false, error: "not-found" }, true, "page", "failed"],
    [{ ok: false, error: "damaged" }, true, "page", "changed"],
    [{ ok: false, error: "damaged" }, false, "prompt", "changed"],
    [{ ok: false, error: "network" }, true, "prompt", "failed"],
    [null, true, "prompt", "failed"],
  ])("answer %j (allow %s) from the %s: %s", (reply, allow, from, want) => {
    expect(answerOutcome(reply, allow, from)).toBe(want);
  });

  it("lists nothing and asks nothing while the book is locked", async () => {
    const calls = [];
    const ops = createAccountOps({ call: async (c) => calls.push(c), book: { bookState: async () => ({ state: "locked" }) } });
    expect(await ops.pendingDevices()).toEqual([]);
    expect(await ops.recoveryKey()).toBe(null);
    expect(calls).toEqual([]);
  });

  it.each([["invalid-code", "book.error.invalid-code"], ["rate-limited", "book.error.rate-limited"],
    ["busy", "book.error.network"], [undefined, "book.error.network"]])("book error %s reads %s", (code, id) => {
    expect(bookError(code)).toBe(id);
  });
});
