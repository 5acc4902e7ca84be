// The account adapter's address-book family: opening the book under its owner text, keeping the
// freshest loaded document, writing edits onto it, following the account's watch events, and the
// operations the screens use. `call(cmd, args)` invokes a command; `listen(event, fn)` hears one.
import { computerView, edits, ownEntry, readDocument, sameValue } from "./document.js";
import { createActivity } from "./activity.js";

export const STATUS_POLL_MS = 4000;
export const PICTURE_DELETE_MS = 30000;
export const ACCOUNT_CHANGED = "account changed";

const isReply = (r) => r !== null && typeof r === "object" && typeof r.ok === "boolean";
const fail = (error) => ({ ok: false, error });

function stateOf(status) {
  if (status.state === "locked")
    return { state: "locked", code: typeof status.code === "string" ? status.code : "", recovery: status.recovery === true };
  if (status.state === "unlocked") return { state: "unlocked", recovery: status.recovery === true };
  if (status.state === "setup") return { state: "setup", recovery: false };
  return null;
}

async function hashHex(bytes) {
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", bytes));
  return [...digest.slice(0, 16)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

const JPEG_URL = /^data:image\/jpeg;base64,([A-Za-z0-9+/]+={0,2})$/;

export function createBookFamily({ call, listen, onOwnHostSync = () => {}, log = () => {} }) {
  let owner = null;
  let me = null;
  let state = null;
  let book = null; // {version, doc} of the freshest load
  let opening = null;
  let reopenedFor = null; // the owner whose "unauthorized" already led to a reopen
  let poll = null;
  let picturesOff = false;
  let clientKey = null;
  let hostKey = null;
  let writes = Promise.resolve();
  const pictureDeletes = new Set();
  const changed = new Set();
  const signals = new Set();
  let stops = [];

  const tell = (set, ...args) => {
    for (const fn of [...set]) {
      try {
        fn(...args);
      } catch {
        // one listener's fault is its own
      }
    }
  };
  const bookChanged = () => tell(changed, book?.doc ?? null);
  const signal = (name) => tell(signals, name);
  // Live sessions and presence of the book's computers, shown with them while the book is open.
  const activity = createActivity({
    call,
    listen,
    unlocked: () => state?.state === "unlocked" && Boolean(book),
    computers: async () => (state?.state === "unlocked" ? book?.doc.computers ?? [] : []),
    onChange: bookChanged,
    log,
  });

  function stopPoll() {
    if (poll) clearInterval(poll);
    poll = null;
  }

  async function ownerCall(name, args = {}) {
    const mine = owner;
    if (!mine) return fail("unauthorized");
    const reply = await call(name, { ...args, owner: mine });
    if (isReply(reply) && !reply.ok && reply.error === "unauthorized" && owner === mine) {
      owner = null;
      // Inside an opening the opening itself fails; elsewhere the book is opened anew once.
      if (!opening && reopenedFor !== mine) {
        reopenedFor = mine;
        await open().catch(() => {});
      }
    }
    return reply;
  }

  async function load() {
    const gen = owner;
    const r = await ownerCall("book_load");
    if (!isReply(r) || !r.ok) throw isReply(r) ? r.error : "network";
    if (owner !== gen) throw ACCOUNT_CHANGED;
    // A slower load of an older version never replaces a newer one.
    if (book && Number.isInteger(r.version) && r.version < book.version) return book;
    book = { version: Number.isInteger(r.version) ? r.version : 0, doc: readDocument(r.book) };
    bookChanged();
    return book;
  }

  function startPoll(seen) {
    stopPoll();
    poll = setInterval(async () => {
      const r = await ownerCall("book_status").catch(() => null);
      if (!isReply(r) || !r.ok) return;
      const now = stateOf(r);
      if (now && now.state !== seen.state) {
        stopPoll();
        open().catch(() => {});
      }
    }, STATUS_POLL_MS);
  }

  async function openOnce() {
    stopPoll();
    const opened = await call("book_open");
    if (!isReply(opened) || !opened.ok) {
      owner = null;
      me = null;
      state = null;
      book = null;
      bookChanged();
      return null;
    }
    if (opened.owner !== owner || !sameValue(opened.me ?? null, me)) {
      // Another identity: nothing of the previous book may be shown or written into this one.
      state = null;
      book = null;
      bookChanged();
    }
    owner = opened.owner;
    me = opened.me ?? null;
    let status = await ownerCall("book_status");
    if (status?.ok && status.state === "setup") {
      state = stateOf(status);
      const made = await ownerCall("book_setup");
      if (!made?.ok) throw made?.error ?? "network";
      status = await ownerCall("book_status");
    }
    if (!status?.ok) {
      state = null;
      throw status?.error ?? "network";
    }
    state = stateOf(status);
    if (state?.state === "unlocked" && !state.recovery) await ownerCall("book_new_recovery").catch(() => null);
    if (state?.state === "locked") {
      book = null;
      bookChanged();
      startPoll(state);
      return state;
    }
    if (state?.state !== "unlocked") return state;
    await load();
    await ownerCall("book_watch");
    signal("book opened");
    activity.start();
    if (hostKey) reconcileOwnHost().catch(() => {});
    return state;
  }

  function open() {
    if (!opening) opening = openOnce().finally(() => (opening = null));
    return opening;
  }

  function ensureListening() {
    if (stops.length) return;
    stops = [
      listen("book-changed", (p) => {
        const version = Number.isInteger(p?.version) ? p.version : null;
        if (!owner || state?.state !== "unlocked" || (version !== null && book && version <= book.version)) return;
        load().then(() => signal("newer version loaded"), () => {});
      }),
      listen("engine-host", (status) => {
        if (typeof status?.host_key === "string") ops.noteHostKey(status.host_key).catch(() => {});
      }),
      listen("devices-changed", () => signal("devices changed")),
      listen("live-changed", () => signal("live changed")),
    ];
  }

  // Applies an edit to the freshest book and saves it with that book's version. The edit runs
  // after the writes before it, so none is lost; a conflict reloads the book and fails the edit.
  function write(edit) {
    const run = async () => {
      const gen = owner;
      if (!gen || state?.state !== "unlocked") throw "locked";
      if (!book) await load();
      const next = structuredClone(book.doc);
      const result = edit(next);
      const r = await ownerCall("book_save", { expected: book.version, book: next });
      if (owner !== gen || (isReply(r) && !r.ok && r.error === "unauthorized")) throw ACCOUNT_CHANGED;
      if (!isReply(r)) throw "network";
      if (!r.ok) {
        if (r.error === "conflict") {
          await load().catch(() => {});
          // Heard after the failed edit has settled, so that readers take the book's value.
          setTimeout(() => signal("newer version loaded"), 0);
        }
        throw r.error;
      }
      book = { version: r.version, doc: next };
      bookChanged();
      return result;
    };
    const done = writes.then(run, run);
    writes = done.catch(() => {});
    return done;
  }

  const doc = () => (state?.state === "unlocked" && book ? book.doc : null);

  // This viewer's key; it is there only after the viewer's first connection, so null is asked again.
  async function viewerKey() {
    if (clientKey === null) {
      const r = await ownerCall("book_viewer_key").catch(() => null);
      if (isReply(r) && r.ok && typeof r.client_key === "string") clientKey = r.client_key;
    }
    return clientKey;
  }

  async function reconcileOwnHost() {
    const d = doc();
    if (!d || !hostKey) return { status: "none" };
    const key = hostKey;
    const revision = ownEntry(d, key)?.own_host?.access_facts?.revision;
    let r;
    try {
      r = await ownerCall("book_own_host_binding", { access_floors: { [key]: Number.isInteger(revision) ? revision : 0 } });
    } catch (e) {
      if (/not found/i.test(String(e))) return report({ status: "unavailable" });
      return report({ status: "failed", error: String(e) });
    }
    if (!isReply(r) || !r.ok) return report({ status: "failed", error: isReply(r) ? r.error : "network" });
    const binding = r.binding;
    if (!binding || typeof binding !== "object") return report({ status: "none" });
    if (doc()?.excluded.includes(binding.host_key)) return report({ status: "excluded" });
    if (sameValue(ownEntry(doc(), binding.host_key)?.own_host, binding)) return report({ status: "current" });
    try {
      await write((next) => {
        if (!next.excluded.includes(binding.host_key)) edits.ownHost(binding)(next);
      });
    } catch (e) {
      return report({ status: "failed", error: String(e) });
    }
    return report({ status: "written" });
  }

  function report(result) {
    onOwnHostSync(result);
    return result;
  }

  function reset() {
    stopPoll();
    activity.stop();
    owner = null;
    me = null;
    state = null;
    book = null;
    reopenedFor = null;
    clientKey = null;
    for (const t of pictureDeletes) clearTimeout(t);
    pictureDeletes.clear();
    bookChanged();
  }

  const ops = {
    openBook: () => {
      ensureListening();
      return open();
    },
    bookState: async () => (state ? { ...state } : null),
    bookMe: async () => me,
    bookGeneration: async () => owner,
    bookOwnerCall: ownerCall,
    onBookChanged: (fn) => {
      changed.add(fn);
      return () => changed.delete(fn);
    },
    onBookSignal: (fn) => {
      signals.add(fn);
      return () => signals.delete(fn);
    },
    resetBook: async () => reset(),
    // The shared settings for the settings merge, while the book is open.
    bookSettings: async () => (doc() ? {
      read: async () => ({ ...(doc()?.settings ?? {}) }),
      save: (partial) => write(edits.saveSettings(partial)),
    } : null),

    async computers() {
      const d = doc();
      if (!d) return [];
      const ctx = { accountId: me?.id ?? null, clientKey: await viewerKey() };
      return d.computers.map((c) => ({ ...computerView(c, ctx), ...activity.marksOf(c.id) }));
    },
    // Asks which computers (all, or these ids) are online; a failed query changes nothing.
    refreshPresence: (ids) => activity.refreshPresence(ids),
    groups: async () => structuredClone(doc()?.groups ?? []),
    tags: async () => structuredClone(doc()?.tags ?? []),
    recentSessions: async () => structuredClone(doc()?.sessions ?? []),
    async pairs() {
      const out = {};
      for (const c of doc()?.computers ?? [])
        if (c.pair && typeof c.pair === "object") out[c.id] = { host_key: c.pair.host_key, secret: c.pair.secret };
      return out;
    },
    savedPassword: async (id) => {
      const p = doc()?.computers.find((c) => c.id === id)?.password;
      return typeof p === "string" && p !== "" ? p : null;
    },
    savePassword: (id, text) => write(edits.savePassword(id, text)),
    savePair: (id, pair) => write(edits.savePair(id, pair)),
    addComputer: (fields) => write(edits.addComputer(fields)).then((c) => computerView(c, { accountId: me?.id, clientKey })),
    updateComputer: (id, patch) => write(edits.updateComputer(id, patch)).then((c) => computerView(c, { accountId: me?.id, clientKey })),
    moveComputer: (id, groupId) => write(edits.moveComputer(id, groupId)),
    async deleteComputer(id) {
      const gen = owner;
      const gone = await write(edits.deleteComputer(id));
      // The picture goes later, so that an undo within the notice keeps it.
      const timer = setTimeout(() => {
        pictureDeletes.delete(timer);
        if (owner !== gen || !doc() || doc().computers.some((c) => c.id === id)) return;
        ownerCall("book_picture_delete", { computerId: id }).catch(() => {});
      }, PICTURE_DELETE_MS);
      pictureDeletes.add(timer);
      return gone;
    },
    restoreComputer: (gone) => write(edits.restoreComputer(gone.computer, gone.index)),
    createGroup: (fields) => write(edits.createGroup(fields)),
    updateGroup: (id, patch) => write(edits.updateGroup(id, patch)),
    deleteGroup: (id) => write(edits.deleteGroup(id)),
    recordSession: (session) => write(edits.recordSession(session)),
    noteSession: (note) => write(edits.noteSession(note)),

    // A computer's picture as a data URL, or null; asked only while the book is open.
    async pictureOf(id) {
      const c = doc()?.computers.find((e) => e.id === id);
      if (picturesOff || !c || typeof c.picture_hash !== "string") return null;
      const r = await ownerCall("book_picture_get", { computerId: id, hash: c.picture_hash }).catch(() => null);
      if (!isReply(r) || !r.ok) {
        if (r?.error === "unsupported") picturesOff = true;
        return null;
      }
      return typeof r.jpeg === "string" ? `data:image/jpeg;base64,${r.jpeg}` : null;
    },
    async putWallpaper(id, dataUrl) {
      const m = JPEG_URL.exec(dataUrl ?? "");
      if (!m || picturesOff || !doc()) return null;
      const bytes = Uint8Array.from(atob(m[1]), (ch) => ch.charCodeAt(0));
      const hash = await hashHex(bytes);
      if (doc()?.computers.find((c) => c.id === id)?.picture_hash === hash) return hash;
      const r = await ownerCall("book_picture_put", { computerId: id, jpeg: m[1] });
      if (!isReply(r) || !r.ok) {
        if (r?.error === "unsupported") picturesOff = true;
        throw isReply(r) ? r.error : "network";
      }
      await write(edits.setPicture(id, r.hash));
      return r.hash;
    },

    blocks: async () => structuredClone(doc()?.blocks ?? []),
    saveBlocks: (list) => write(edits.saveBlocks(list)),
    unblockInBook: (id) => write(edits.unblock(id, new Date().toISOString())),
    async thisComputer(key) {
      const c = doc() && ownEntry(doc(), key);
      return c ? { id: c.id, name: c.name ?? null, os: c.os ?? null, group_id: c.group_id ?? null, note: c.note ?? "" } : null;
    },
    // The host's key as the engine reports it; its first appearance brings this computer's record.
    async noteHostKey(key) {
      const first = typeof key === "string" && key !== hostKey;
      hostKey = typeof key === "string" ? key : null;
      return first ? reconcileOwnHost() : { status: "none" };
    },
    reconcileOwnHost,
  };
  // The book's state for the account's own read, while the open book is that account's.
  const knownBookState = (email) =>
    me && me.email === email && (state?.state === "locked" || state?.state === "unlocked") ? state.state : undefined;
  return { ops, reset, knownBookState };
}
