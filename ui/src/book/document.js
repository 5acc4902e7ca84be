// The address book's document: one JSON object of sections. Every member this build does not know
// (at the top, in a computer, anywhere) is carried through edits untouched, so that an older
// device saving the book keeps what a newer one wrote.
const LISTS = ["computers", "groups", "tags", "sessions", "blocks", "excluded"];
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// The book as loaded (null when none is stored) as a document with every section present.
export function readDocument(value) {
  const doc = isObject(value) ? structuredClone(value) : {};
  for (const name of LISTS) if (!Array.isArray(doc[name])) doc[name] = [];
  for (const name of LISTS) doc[name] = doc[name].filter((e) => (name === "excluded" ? typeof e === "string" : isObject(e)));
  if (!isObject(doc.settings)) doc.settings = {};
  return doc;
}

const SECRET_MEMBERS = ["pair", "password"];

// The document's own-host record of this computer, found by its host key.
export const ownEntry = (doc, hostKey) =>
  doc.computers.find((c) => isObject(c.own_host) && c.own_host.host_key === hostKey) ?? null;

// This viewer's access to a computer, from the grants in the computer's own-host record.
export function deviceAccess(computer, clientKey) {
  const facts = isObject(computer.own_host) ? computer.own_host.access_facts : null;
  if (!isObject(facts) || !clientKey) return { state: "unknown", perms: [], common_password: null, has_pair: false, updated_at: null };
  const grant = isObject(facts.grants) ? facts.grants[clientKey] : null;
  const common = typeof facts.common_password === "boolean" ? facts.common_password : null;
  const at = typeof facts.updated_at === "string" ? facts.updated_at : null;
  if (!isObject(grant)) return { state: "none", perms: [], common_password: common, has_pair: false, updated_at: at };
  return {
    state: grant.enabled === true ? "granted" : "revoked",
    perms: Array.isArray(grant.perms) ? grant.perms.filter((p) => typeof p === "string") : [],
    common_password: common,
    has_pair: grant.has_pair === true,
    updated_at: at,
  };
}

// A computer as the screens see it: no secrets, with what they derive from the stored members.
export function computerView(c, { accountId, clientKey }) {
  const view = { ...c };
  for (const name of SECRET_MEMBERS) delete view[name];
  const own = isObject(c.own_host) ? c.own_host : null;
  if (own) {
    // The owner binding's secret is for the other devices' discovery, not for the screens.
    const { secret: _secret, ...shown } = own;
    view.own_host = shown;
  }
  return {
    ...view,
    group_id: c.group_id ?? null,
    tag_ids: Array.isArray(c.tag_ids) ? c.tag_ids : [],
    favorite: c.favorite === true,
    mine: Boolean(own && accountId && own.account_id === accountId),
    paired: isObject(c.pair),
    password_saved: typeof c.password === "string" && c.password !== "",
    access: own?.incoming_mode === "unattended" ? "unattended" : (c.access ?? "on-request"),
    device_access: deviceAccess(c, clientKey),
  };
}

const newId = (prefix) => `${prefix}-${globalThis.crypto.randomUUID()}`;

function computer(doc, id) {
  const c = doc.computers.find((e) => e.id === id);
  if (!c) throw "not-found";
  return c;
}

// The edits: each changes the document in place and answers what the caller gets back.
export const edits = {
  savePassword: (id, text) => (doc) => {
    const c = computer(doc, id);
    if (typeof text === "string" && text !== "") c.password = text;
    else delete c.password;
  },
  savePair: (id, pair) => (doc) => {
    const c = computer(doc, id);
    if (isObject(pair) && typeof pair.secret === "string" && typeof pair.host_key === "string")
      c.pair = { secret: pair.secret, host_key: pair.host_key };
    else delete c.pair;
  },
  // With host_key (this computer added back after its deletion): the key leaves the excluded
  // list, and the entry carries it, so that the host's next record is written into this entry.
  addComputer: ({ address, name, group_id = null, note = "", host_key = null }) => (doc) => {
    const c = { id: newId("c"), name: name || address, address, group_id, note };
    if (typeof host_key === "string" && host_key !== "") {
      const own = ownEntry(doc, host_key);
      if (own) return own;
      c.own_host = { host_key };
      doc.excluded = doc.excluded.filter((k) => k !== host_key);
    }
    doc.computers.push(c);
    return c;
  },
  updateComputer: (id, patch) => (doc) => {
    const c = computer(doc, id);
    for (const [k, v] of Object.entries(patch)) if (k !== "id" && !SECRET_MEMBERS.includes(k)) c[k] = v;
    return c;
  },
  moveComputer: (id, groupId) => (doc) => {
    computer(doc, id).group_id = groupId ?? null;
  },
  deleteComputer: (id) => (doc) => {
    const index = doc.computers.findIndex((e) => e.id === id);
    if (index < 0) throw "not-found";
    const [c] = doc.computers.splice(index, 1);
    const hostKey = isObject(c.own_host) ? c.own_host.host_key : null;
    if (typeof hostKey === "string" && !doc.excluded.includes(hostKey)) doc.excluded.push(hostKey);
    return { computer: c, index };
  },
  // Puts a deleted computer back at its old place (the whole stored entry, secrets included).
  restoreComputer: (entry, index) => (doc) => {
    if (doc.computers.some((e) => e.id === entry.id)) return;
    doc.computers.splice(Math.min(Math.max(index, 0), doc.computers.length), 0, entry);
    const hostKey = isObject(entry.own_host) ? entry.own_host.host_key : null;
    doc.excluded = doc.excluded.filter((k) => k !== hostKey);
  },
  createGroup: ({ name, icon = "folder", parent_id = null }) => (doc) => {
    const g = { id: newId("g"), name, icon, parent_id };
    doc.groups.push(g);
    return g;
  },
  updateGroup: (id, patch) => (doc) => {
    const g = doc.groups.find((e) => e.id === id);
    if (!g) throw "not-found";
    for (const [k, v] of Object.entries(patch)) if (k !== "id") g[k] = v;
    return g;
  },
  // A deleted group's subgroups and computers move to no group.
  deleteGroup: (id) => (doc) => {
    doc.groups = doc.groups.filter((g) => g.id !== id);
    for (const g of doc.groups) if (g.parent_id === id) g.parent_id = null;
    for (const c of doc.computers) if (c.group_id === id) c.group_id = null;
  },
  recordSession: (session) => (doc) => {
    doc.sessions = [session, ...doc.sessions.filter((s) => s.id !== session.id)];
  },
  noteSession: ({ computer_id, address, at, rtt_ms, os, kind }) => (doc) => {
    const c = doc.computers.find((e) => (computer_id ? e.id === computer_id : e.address === address));
    if (!c) return;
    c.last_session_at = at;
    if (rtt_ms !== undefined) c.rtt_ms = rtt_ms;
    if (os !== undefined) c.os = os;
    if (kind !== undefined) c.kind = kind;
  },
  setPicture: (id, hash) => (doc) => {
    computer(doc, id).picture_hash = hash;
  },
  saveSettings: (partial) => (doc) => {
    Object.assign(doc.settings, partial);
  },
  saveBlocks: (list) => (doc) => {
    doc.blocks = list.filter(isObject);
  },
  unblock: (id, at) => (doc) => {
    const b = doc.blocks.find((e) => e.id === id);
    if (!b) throw "not-found";
    b.unblocked_at = at;
  },
  // This computer's record from its host: written into its entry, or a new entry when it has none.
  ownHost: (binding) => (doc) => {
    const c = ownEntry(doc, binding.host_key);
    if (c) {
      c.own_host = binding;
      return c;
    }
    const entry = { id: newId("c"), name: binding.name, os: binding.platform, group_id: null, note: "", own_host: binding };
    doc.computers.push(entry);
    return entry;
  },
};

// Equal JSON values, members in any order.
export function sameValue(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameValue(a[k], b[k]));
}
