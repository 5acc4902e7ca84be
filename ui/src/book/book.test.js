// The address-book family over a fake native side: opening, owner and generation, writes on the
// freshest book, pictures, the document's shape and the own-host record.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ACCOUNT_CHANGED, createBookFamily, PICTURE_DELETE_MS, STATUS_POLL_MS } from "./family.js";
import { computerView, readDocument } from "./document.js";

const OWNER = (n) => `${"a".repeat(32)}-${String(n).padStart(16, "0")}`;
const ME = { id: "acc-1", email: "a@b.c", name: "A" };

// A native side whose answers are functions of the arguments (or plain values, or lists taken in
// turn); every call is logged.
function nativeSide(answers) {
  const calls = [];
  const listeners = {};
  let generation = 1;
  const table = {
    book_open: () => ({ ok: true, owner: OWNER(generation), me: ME }),
    book_status: { ok: true, state: "unlocked", recovery: true },
    book_load: { ok: true, version: 1, book: { computers: [] } },
    book_watch: { ok: true },
    book_save: (a) => ({ ok: true, version: a.expected + 1 }),
    book_viewer_key: { ok: true, client_key: null },
    ...answers,
  };
  const call = async (cmd, args = {}) => {
    calls.push({ cmd, args });
    let a = table[cmd];
    if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
    if (a === undefined) throw `Command ${cmd} not found`;
    const v = typeof a === "function" ? a(args) : a;
    if (v instanceof Error) throw v.message;
    return typeof v?.then === "function" ? v : structuredClone(v);
  };
  const listen = (event, fn) => {
    (listeners[event] ??= []).push(fn);
    return () => {};
  };
  return {
    call, listen, calls, table,
    names: () => calls.map((c) => c.cmd),
    emit: (event, payload) => (listeners[event] ?? []).forEach((fn) => fn(payload)),
    nextGeneration: () => generation++,
  };
}

function family(answers, options = {}) {
  const n = nativeSide(answers);
  const f = createBookFamily({ call: n.call, listen: n.listen, ...options });
  return { n, ...f, ops: f.ops };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("opening", () => {
  it.each([
    ["a book to set up", { book_status: [{ ok: true, state: "setup" }, { ok: true, state: "unlocked", recovery: true }],
      book_setup: { ok: true } },
      ["book_open", "book_status", "book_setup", "book_status", "book_load", "book_watch"], { state: "unlocked", recovery: true }],
    ["an unlocked book without recovery", { book_status: { ok: true, state: "unlocked", recovery: false },
      book_new_recovery: { ok: true } },
      ["book_open", "book_status", "book_new_recovery", "book_load", "book_watch"], { state: "unlocked", recovery: false }],
    ["an unlocked book", {}, ["book_open", "book_status", "book_load", "book_watch"], { state: "unlocked", recovery: true }],
    ["a locked book", { book_status: { ok: true, state: "locked", code: "012 345", recovery: true } },
      ["book_open", "book_status"], { state: "locked", code: "012 345", recovery: true }],
    ["nobody signed in", { book_open: { ok: false, error: "unauthorized" } }, ["book_open"], null],
  ])("%s", async (_, answers, want, state) => {
    const { n, ops } = family(answers);
    await ops.openBook();
    expect(n.names()).toEqual(want);
    expect(await ops.bookState()).toEqual(state);
    for (const c of n.calls.slice(1)) expect(c.args.owner).toBe(OWNER(1));
  });

  it("a failed setup leaves the book to be set up and loads nothing", async () => {
    const { n, ops } = family({ book_status: { ok: true, state: "setup" }, book_setup: { ok: false, error: "network" } });
    await expect(ops.openBook()).rejects.toBe("network");
    expect(await ops.bookState()).toEqual({ state: "setup", recovery: false });
    expect(n.names()).toEqual(["book_open", "book_status", "book_setup"]);
  });

  it("asks the status of a locked book every 4 s and reopens when it changes", async () => {
    const { n, ops } = family({ book_status: [{ ok: true, state: "locked", code: "000 001", recovery: false },
      { ok: true, state: "locked", code: "000 001", recovery: false }, { ok: true, state: "unlocked", recovery: true }] });
    await ops.openBook();
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS - 1);
    expect(n.names()).toEqual(["book_open", "book_status"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(n.names()).toEqual(["book_open", "book_status", "book_status"]);
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    expect(n.names().slice(4)).toEqual(["book_open", "book_status", "book_load", "book_watch"]);
    expect(await ops.bookState()).toEqual({ state: "unlocked", recovery: true });
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS * 3);
    expect(n.names()).toHaveLength(8);
  });

  it("without an owner a book call is unauthorized and sends nothing", async () => {
    const { n, ops } = family();
    expect(await ops.bookOwnerCall("book_recovery_key")).toEqual({ ok: false, error: "unauthorized" });
    expect(n.calls).toEqual([]);
  });

  it("an unauthorized answer drops the owner and reopens once", async () => {
    const { n, ops } = family({ book_recovery_key: { ok: false, error: "unauthorized" } });
    await ops.openBook();
    n.nextGeneration();
    expect(await ops.bookOwnerCall("book_recovery_key")).toMatchObject({ error: "unauthorized" });
    expect(n.names().filter((c) => c === "book_open")).toHaveLength(2);
    expect(await ops.bookGeneration()).toBe(OWNER(2));
    // The fresh owner is refused too: it is reopened once more, never in a loop.
    n.table.book_status = { ok: false, error: "unauthorized" };
    n.nextGeneration();
    await ops.bookOwnerCall("book_recovery_key");
    await ops.bookOwnerCall("book_recovery_key");
    expect(n.names().filter((c) => c === "book_open")).toHaveLength(3);
  });

  it("after an account switch nothing of the previous book is listed or saved while the new one loads", async () => {
    const waiting = [];
    const { n, ops } = family({
      book_load: [{ ok: true, version: 2, book: { computers: [{ id: "c1", name: "old account's" }] } },
        () => new Promise((r) => waiting.push(r))],
      book_recovery_key: { ok: false, error: "unauthorized" },
    });
    await ops.openBook();
    n.nextGeneration();
    n.table.book_open = { ok: true, owner: OWNER(2), me: { ...ME, id: "acc-2", email: "d@e.f" } };
    const reopening = ops.bookOwnerCall("book_recovery_key");
    await settle();
    expect(await ops.computers()).toEqual([]);
    const saving = ops.savePassword("c1", "pw");
    await settle();
    for (const release of waiting) release({ ok: true, version: 2, book: { computers: [{ id: "n1", name: "new account's" }] } });
    await reopening;
    await expect(saving).rejects.toBe("not-found");
    expect((await ops.computers()).map((c) => c.id)).toEqual(["n1"]);
    expect(n.names()).not.toContain("book_save");
  });

  it("the sign-out's reset forgets the book and the owner", async () => {
    const { n, ops, reset } = family();
    await ops.openBook();
    reset();
    expect(await ops.bookState()).toBeNull();
    expect(await ops.computers()).toEqual([]);
    const before = n.calls.length;
    expect(await ops.bookOwnerCall("book_load")).toMatchObject({ error: "unauthorized" });
    expect(n.calls).toHaveLength(before);
  });
});

describe("writes", () => {
  const stored = { computers: [{ id: "c1", name: "One", address: "111222333", colour: "red", pair: { secret: "s", host_key: "h" } }],
    future: { kept: [1, 2] }, settings: { theme: "dark", later: true } };

  it("keep the members this build does not know, and saves with the loaded version", async () => {
    const { n, ops } = family({ book_load: { ok: true, version: 7, book: stored } });
    await ops.openBook();
    await ops.updateComputer("c1", { favorite: true });
    await (await ops.bookSettings()).save({ locale: "en" });
    const saves = n.calls.filter((c) => c.cmd === "book_save").map((c) => c.args);
    expect(saves.map((s) => s.expected)).toEqual([7, 8]);
    expect(saves[1].book).toMatchObject({ future: { kept: [1, 2] }, settings: { theme: "dark", later: true, locale: "en" },
      computers: [{ id: "c1", colour: "red", favorite: true, pair: { secret: "s", host_key: "h" } }] });
  });

  it("a conflict reloads the book and fails the edit; the next edit applies to the reloaded book", async () => {
    const newer = { ...stored, computers: [...stored.computers, { id: "c2", name: "Two", address: "444555666" }] };
    const { n, ops } = family({
      book_load: [{ ok: true, version: 1, book: stored }, { ok: true, version: 2, book: newer }],
      book_save: [{ ok: false, error: "conflict", version: 2 }, (a) => ({ ok: true, version: a.expected + 1 })],
    });
    await ops.openBook();
    await expect(ops.moveComputer("c1", "g1")).rejects.toBe("conflict");
    expect((await ops.computers()).map((c) => [c.id, c.group_id])).toEqual([["c1", null], ["c2", null]]);
    await ops.moveComputer("c1", "g1");
    const last = n.calls.filter((c) => c.cmd === "book_save").at(-1).args;
    expect(last.expected).toBe(2);
    expect(last.book.computers.map((c) => c.id)).toEqual(["c1", "c2"]);
  });

  it("fail with account changed when the generation moved during the save", async () => {
    let release;
    const { ops, reset } = family({ book_load: { ok: true, version: 1, book: stored },
      book_save: () => new Promise((r) => (release = r)) });
    await ops.openBook();
    const saving = ops.savePassword("c1", "pw");
    await settle();
    reset();
    release({ ok: true, version: 2 });
    await expect(saving).rejects.toBe(ACCOUNT_CHANGED);
  });

  it("a newer book-changed reloads; an older or equal one does not", async () => {
    const { n, ops } = family({ book_load: [{ ok: true, version: 3, book: {} }, { ok: true, version: 4, book: {} }] });
    const heard = [];
    ops.onBookSignal((s) => heard.push(s));
    await ops.openBook();
    n.emit("book-changed", { version: 3 });
    await settle();
    expect(heard).toEqual(["book opened"]);
    n.emit("book-changed", { version: 4 });
    await settle();
    expect(heard).toEqual(["book opened", "newer version loaded"]);
    expect(n.names().filter((c) => c === "book_load")).toHaveLength(2);
  });
});

describe("pictures", () => {
  const withPicture = { computers: [{ id: "c1", name: "One", picture_hash: "00".repeat(16) }] };

  it("after unsupported no picture call is made", async () => {
    const { n, ops } = family({ book_load: { ok: true, version: 1, book: withPicture },
      book_picture_get: { ok: false, error: "unsupported" } });
    await ops.openBook();
    expect(await ops.pictureOf("c1")).toBeNull();
    expect(await ops.pictureOf("c1")).toBeNull();
    expect(n.names().filter((c) => c === "book_picture_get")).toHaveLength(1);
  });

  it("a picture is a data URL, asked with the stored hash", async () => {
    const { n, ops } = family({ book_load: { ok: true, version: 1, book: withPicture },
      book_picture_get: { ok: true, jpeg: "/9j/" } });
    await ops.openBook();
    expect(await ops.pictureOf("c1")).toBe("data:image/jpeg;base64,/9j/");
    expect(n.calls.at(-1).args).toEqual({ owner: OWNER(1), computerId: "c1", hash: "00".repeat(16) });
  });

  it.each([
    ["deleted 30 s later", () => {}, 1],
    ["kept when restored meanwhile", (ops, gone) => ops.restoreComputer(gone), 0],
    ["kept when the account changed", (ops, gone, reset) => reset(), 0],
  ])("a deleted computer's picture is %s", async (_, between, deletes) => {
    const { n, ops, reset } = family({ book_load: { ok: true, version: 1, book: withPicture },
      book_picture_delete: { ok: true } });
    await ops.openBook();
    const gone = await ops.deleteComputer("c1");
    await vi.advanceTimersByTimeAsync(PICTURE_DELETE_MS - 1);
    await between(ops, gone, reset);
    await vi.advanceTimersByTimeAsync(1);
    const sent = n.calls.filter((c) => c.cmd === "book_picture_delete").map((c) => c.args);
    expect(sent).toEqual(deletes ? [{ owner: OWNER(1), computerId: "c1" }] : []);
  });

  it("the own upload is skipped when the picture's hash is unchanged", async () => {
    const jpeg = btoa("picture bytes");
    // SHA-256 of "picture bytes", first 16 bytes.
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("picture bytes")));
    const hash = [...digest.slice(0, 16)].map((b) => b.toString(16).padStart(2, "0")).join("");
    const { n, ops } = family({ book_load: { ok: true, version: 1, book: { computers: [{ id: "c1" }] } },
      book_picture_put: { ok: true, hash } });
    await ops.openBook();
    expect(await ops.putWallpaper("c1", `data:image/jpeg;base64,${jpeg}`)).toBe(hash);
    expect(await ops.putWallpaper("c1", `data:image/jpeg;base64,${jpeg}`)).toBe(hash);
    expect(n.names().filter((c) => c === "book_picture_put")).toHaveLength(1);
    expect(n.calls.find((c) => c.cmd === "book_picture_put").args.jpeg).toBe(jpeg);
    expect(n.calls.filter((c) => c.cmd === "book_save").at(-1).args.book.computers[0].picture_hash).toBe(hash);
  });
});

describe("the document", () => {
  it("gives every section, keeping the rest", () => {
    expect(readDocument(null)).toEqual({ computers: [], groups: [], tags: [], sessions: [], blocks: [], excluded: [], settings: {} });
    expect(readDocument({ v: 2, computers: "x", excluded: ["k", 3] })).toMatchObject({ v: 2, computers: [], excluded: ["k"] });
  });

  const facts = { v: 1, revision: 4, updated_at: "2026-01-01T00:00:00Z", common_password: true,
    grants: { me: { revision: 4, enabled: true, perms: ["input"], has_pair: true }, old: { enabled: false, perms: [] } } };
  it.each([
    ["mine and granted", { own_host: { account_id: "acc-1", access_facts: facts } }, "me", true,
      { state: "granted", perms: ["input"], common_password: true, has_pair: true, updated_at: facts.updated_at }],
    ["another account's, revoked", { own_host: { account_id: "acc-2", access_facts: facts } }, "old", false,
      { state: "revoked", perms: [], common_password: true, has_pair: false, updated_at: facts.updated_at }],
    ["no grant for this viewer", { own_host: { account_id: "acc-1", access_facts: facts } }, "other", true,
      { state: "none", perms: [], common_password: true, has_pair: false, updated_at: facts.updated_at }],
    ["no viewer key", { own_host: { account_id: "acc-1", access_facts: facts } }, null, true,
      { state: "unknown", perms: [], common_password: null, has_pair: false, updated_at: null }],
    ["no own-host record", {}, "me", false,
      { state: "unknown", perms: [], common_password: null, has_pair: false, updated_at: null }],
  ])("%s", (_, entry, clientKey, mine, access) => {
    const stored = { id: "c", password: "secret", pair: { secret: "s", host_key: "h" }, ...entry };
    if (stored.own_host) stored.own_host = { ...stored.own_host, secret: "f".repeat(64) };
    const view = computerView(stored, { accountId: "acc-1", clientKey });
    expect(view.own_host?.secret).toBeUndefined();
    expect(stored.own_host?.secret).toBe(stored.own_host ? "f".repeat(64) : undefined);
    expect(view).toMatchObject({ mine, device_access: access, paired: true, password_saved: true });
    expect(view).not.toHaveProperty("password");
    expect(view).not.toHaveProperty("pair");
  });
});

describe("this computer's record", () => {
  const binding = (extra = {}) => ({ account_id: "acc-1", host_key: "hk", secret: "s".repeat(64), name: "desk",
    platform: "linux", incoming_mode: "on-request", ...extra });
  const entry = (own) => ({ computers: [{ id: "c9", name: "Desk", note: "mine", own_host: own }] });

  it.each([
    ["null: nothing", {}, { ok: true, binding: null }, "none", 0],
    ["a command that is not there: unavailable", {}, new Error("Command book_own_host_binding not Found"), "unavailable", 0],
    ["a failure answer: failed", {}, { ok: false, error: "device-pending" }, "failed", 0],
    ["an excluded host is not added back", { excluded: ["hk"] }, { ok: true, binding: binding() }, "excluded", 0],
    ["the same record: nothing written", entry(binding({ access_facts: { revision: 6 } })),
      { ok: true, binding: binding({ access_facts: { revision: 6 } }) }, "current", 0],
    ["a different record is written into the entry", entry(binding()),
      { ok: true, binding: binding({ incoming_mode: "unattended" }) }, "written", 1],
    ["a new host gets an entry", {}, { ok: true, binding: binding() }, "written", 1],
  ])("%s", async (_, stored, answer, status, saves) => {
    const reports = [];
    const { n, ops } = family({ book_load: { ok: true, version: 5, book: stored }, book_own_host_binding: answer },
      { onOwnHostSync: (r) => reports.push(r.status) });
    await ops.openBook();
    expect((await ops.noteHostKey("hk")).status).toBe(status);
    expect(reports).toEqual([status]);
    const floors = n.calls.find((c) => c.cmd === "book_own_host_binding").args.access_floors;
    expect(floors).toEqual({ hk: stored.computers?.[0]?.own_host?.access_facts?.revision ?? 0 });
    const saved = n.calls.filter((c) => c.cmd === "book_save").map((c) => c.args.book);
    expect(saved).toHaveLength(saves);
    if (saves) {
      const own = saved[0].computers.filter((c) => c.own_host?.host_key === "hk");
      expect(own).toHaveLength(1);
      expect(own[0].own_host).toEqual(answer.binding);
      if (stored.computers) expect(own[0]).toMatchObject({ id: "c9", name: "Desk", note: "mine" });
      expect(await ops.thisComputer("hk")).toMatchObject({ name: own[0].name });
    }
  });

  it("runs again when the book opens and not when the key is told twice", async () => {
    const { n, ops } = family({ book_own_host_binding: { ok: true, binding: null } });
    await ops.noteHostKey("hk");
    expect(n.calls).toEqual([]);
    await ops.openBook();
    await settle();
    await ops.noteHostKey("hk");
    expect(n.names().filter((c) => c === "book_own_host_binding")).toHaveLength(1);
  });

  it("follows the host key the engine's host status reports", async () => {
    const { n, ops } = family({ book_own_host_binding: { ok: true, binding: null } });
    await ops.openBook();
    n.emit("engine-host", { running: true });
    n.emit("engine-host", { running: true, host_key: "hk" });
    n.emit("engine-host", { running: true, host_key: "hk" });
    await settle();
    expect(n.calls.filter((c) => c.cmd === "book_own_host_binding").map((c) => c.args))
      .toEqual([{ owner: OWNER(1), access_floors: { hk: 0 } }]);
  });
});

it("unblocking in the book stamps the block with the time", async () => {
  vi.setSystemTime(new Date("2026-03-04T05:06:07Z"));
  const { n, ops } = family({ book_load: { ok: true, version: 1, book: { blocks: [{ id: "b-k", key: "k", since: "x" }] } } });
  await ops.openBook();
  await ops.unblockInBook("b-k");
  expect(n.calls.at(-1).args.book.blocks).toEqual([{ id: "b-k", key: "k", since: "x", unblocked_at: "2026-03-04T05:06:07.000Z" }]);
});

it("lists computers with this viewer's access, asking the viewer key with the owner until there is one", async () => {
  const facts = { revision: 1, grants: { vk: { enabled: true, perms: ["files"], has_pair: false } } };
  const { n, ops, knownBookState } = family({
    book_load: { ok: true, version: 1, book: { computers: [{ id: "c1", own_host: { account_id: "acc-1", access_facts: facts } }] } },
    book_viewer_key: [{ ok: true, client_key: null }, { ok: true, client_key: "vk" }],
  });
  await ops.openBook();
  expect((await ops.computers())[0]).toMatchObject({ mine: true, device_access: { state: "unknown" } });
  expect((await ops.computers())[0]).toMatchObject({ mine: true, device_access: { state: "granted", perms: ["files"] } });
  await ops.computers();
  expect(n.calls.filter((c) => c.cmd === "book_viewer_key").map((c) => c.args)).toEqual([{ owner: OWNER(1) }, { owner: OWNER(1) }]);
  expect([knownBookState("a@b.c"), knownBookState("x@y.z")]).toEqual(["unlocked", undefined]);
});

describe("the computers' activity", () => {
  it("shows another device's session on its computer while the book is open", async () => {
    const { n, ops, reset } = family({
      book_load: { ok: true, version: 1, book: { computers: [{ id: "c1", name: "Desk", address: "123456789" }] } },
      live_list: { ok: true, sessions: [{ computer_id: "c1", device_id: "d", device_name: "Laptop", platform: "", agent: false, since: "t", mine: false }] },
    });
    await ops.openBook();
    await settle();
    expect(n.calls.find((c) => c.cmd === "live_list").args).toEqual({ computers: ["c1"] });
    expect((await ops.computers())[0]).toMatchObject({ id: "c1", status: "busy", busy_with: "Laptop" });
    reset();
    await vi.advanceTimersByTimeAsync(60000);
    expect(n.names().filter((c) => c === "live_list")).toHaveLength(1);
  });
});
