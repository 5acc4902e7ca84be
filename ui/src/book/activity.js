// What the computers list shows beside the book: which computers another device of the account is
// in a session with (live sessions) and which are online (presence). `call(cmd, args)` invokes a
// command, `listen(event, fn)` hears one; `unlocked()` and `computers()` read the book.
export const LIVE_POLL_MS = 30000;

const isReply = (r) => r !== null && typeof r === "object" && typeof r.ok === "boolean";

// The marks of the sessions held by other devices: "agent" when an agent drives it, else "busy".
export function liveMarks(sessions) {
  const marks = new Map();
  for (const s of Array.isArray(sessions) ? sessions : []) {
    if (!s || s.mine === true || typeof s.computer_id !== "string") continue;
    marks.set(s.computer_id, s.agent === true
      ? { status: "agent", agent_name: s.device_name ?? "" }
      : { status: "busy", busy_with: s.device_name ?? "" });
  }
  return marks;
}

// What a presence query asks about a book computer: its id, the pair's host key, its address.
export function asked(c) {
  const key = c?.pair && typeof c.pair.host_key === "string" ? c.pair.host_key : null;
  return { id: c.id, key, address: typeof c.address === "string" ? c.address : null };
}

// The marks of an answered query: online items with their round trip, every other asked computer
// offline. None when the query failed: nothing changes then.
export function presenceMarks(askedIds, reply) {
  if (!isReply(reply) || !reply.ok || !Array.isArray(reply.items)) return null;
  const marks = new Map(askedIds.map((id) => [id, { status: "offline" }]));
  for (const item of reply.items) {
    if (item?.online === true && marks.has(item.id))
      marks.set(item.id, { status: "online", rtt_ms: item.rtt_ms ?? null });
  }
  return marks;
}

export function createActivity({ call, listen, unlocked, computers, onChange = () => {}, log = () => {},
  timers = globalThis, now = () => Date.now() }) {
  let live = new Map();
  let presence = new Map();
  // Computers whose presence is being asked, and those whose last query failed (their presence
  // is what an earlier answer said).
  const checking = new Set();
  const cached = new Set();
  let era = 0; // moves on stop, so that an answer to an earlier book's query is dropped
  let timer = null;
  const changed = () => onChange();

  async function refreshLive() {
    const ids = (await computers()).map((c) => c.id);
    if (!unlocked() || ids.length === 0) return;
    const reply = await call("live_list", { computers: ids }).catch((e) => ({ ok: false, error: String(e) }));
    if (isReply(reply) && reply.ok) {
      live = liveMarks(reply.sessions);
    } else {
      // No sessions rather than stale ones.
      live = new Map();
      log(`live sessions: ${isReply(reply) ? reply.error : "no answer"}`);
    }
    changed();
  }

  async function refreshPresence(only) {
    if (!unlocked()) return;
    const list = (await computers()).filter((c) => !only || only.includes(c.id)).map(asked);
    if (list.length === 0) return;
    const ids = list.map((a) => a.id);
    ids.forEach((id) => checking.add(id));
    // Only a first check shows; later ones keep the known presence on screen.
    if (ids.some((id) => !presence.has(id))) changed();
    const mine = era;
    const reply = await call("presence_query", { computers: list }).catch(() => null);
    if (mine !== era) return;
    ids.forEach((id) => checking.delete(id));
    const marks = presenceMarks(ids, reply);
    if (marks) {
      const at = new Date(now()).toISOString();
      for (const [id, mark] of marks) marks.set(id, { ...mark, presence_updated_at: at });
      presence = new Map([...presence, ...marks]);
      ids.forEach((id) => cached.delete(id));
    } else {
      ids.filter((id) => presence.has(id)).forEach((id) => cached.add(id));
    }
    changed();
  }

  // What the presence data adds to a computer: its mark, or that a first check runs, and whether
  // the mark is from an earlier answer.
  function presenceOf(id) {
    const mark = presence.get(id);
    if (!mark) return checking.has(id) ? { presence_checking: true } : {};
    return cached.has(id) ? { ...mark, presence_cached: true } : mark;
  }

  function start() {
    if (timer) return;
    timer = timers.setInterval(() => refreshLive().catch(() => {}), LIVE_POLL_MS);
    refreshLive().catch(() => {});
  }
  function stop() {
    if (timer) timers.clearInterval(timer);
    timer = null;
    live = new Map();
    presence = new Map();
    checking.clear();
    cached.clear();
    era += 1;
  }

  listen("live-changed", () => refreshLive().catch(() => {}));

  return {
    start, stop, refreshLive, refreshPresence,
    // The computer's marks: the live one over the presence one.
    marksOf: (id) => ({ ...presenceOf(id), ...(live.get(id) ?? {}) }),
  };
}
