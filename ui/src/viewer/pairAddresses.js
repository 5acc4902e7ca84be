// Paired computers' current addresses, derived from each pairing's secret by the engine and kept
// while the page lives. A failed derivation reads the pairings again after a wait that doubles
// from 1 s to a 30 s cap; a passed rotation asks again. Without an answer the book's address shows.
import { createStore } from "../services/store.js";

export const FIRST_WAIT_MS = 1000;
export const LAST_WAIT_MS = 30_000;

// deps: {pairs() -> {id: {secret}}, derive(secret) -> {address, rotates_at}, now(), setTimeout, clearTimeout}
export function createPairAddresses(deps) {
  const { now = () => Date.now(), setTimer = setTimeout, clearTimer = clearTimeout } = deps;
  const store = createStore({}); // id -> {address, rotates_at}
  const asking = new Set();
  const timers = new Map();
  const waits = new Map();

  const later = (id, ms) => {
    clearTimer(timers.get(id));
    timers.set(id, setTimer(() => {
      timers.delete(id);
      ask(id);
    }, ms));
  };

  async function ask(id) {
    if (asking.has(id)) return;
    asking.add(id);
    try {
      const secret = (await deps.pairs())?.[id]?.secret;
      if (!secret) return;
      const r = await deps.derive(secret);
      if (typeof r?.address !== "string" || !/^\d{9}$/.test(r.address)) throw new Error("no address");
      waits.delete(id);
      store.set((s) => ({ ...s, [id]: { address: r.address, rotates_at: r.rotates_at ?? null } }));
      const at = Date.parse(r.rotates_at ?? "");
      if (Number.isFinite(at)) later(id, Math.max(FIRST_WAIT_MS, at - now()));
    } catch {
      const wait = waits.get(id) ?? FIRST_WAIT_MS;
      waits.set(id, Math.min(LAST_WAIT_MS, wait * 2));
      later(id, wait);
    } finally {
      asking.delete(id);
    }
  }

  return {
    store,
    // Starts deriving a paired computer's address once.
    want(id) {
      if (store.get()[id] || asking.has(id) || timers.has(id)) return;
      ask(id);
    },
    dispose() {
      for (const t of timers.values()) clearTimer(t);
      timers.clear();
    },
  };
}
