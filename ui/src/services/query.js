// The query cache: data by key list, shared by every screen, refetched on demand and by prefix.
import { useEffect, useSyncExternalStore } from "react";
import { createStore } from "./store.js";

const entries = new Map(); // key text -> {key, store, fetcher, inflight}
const keyText = (key) => JSON.stringify(key);
const startsWith = (key, prefix) => prefix.every((part, i) => keyText(key[i]) === keyText(part));

function entry(key) {
  const text = keyText(key);
  let e = entries.get(text);
  if (!e) entries.set(text, (e = { key, store: createStore({ status: "loading", data: undefined, error: null }),
    fetcher: null, inflight: null, stale: true }));
  return e;
}

function fetchEntry(e) {
  if (!e.fetcher || e.inflight) return e.inflight;
  e.stale = false;
  e.inflight = Promise.resolve()
    .then(() => e.fetcher())
    .then((data) => e.store.set({ status: "ready", data, error: null }),
      (error) => e.store.set((s) => ({ ...s, status: s.data === undefined ? "error" : "ready", error })))
    .finally(() => (e.inflight = null));
  return e.inflight;
}

// Registers the fetcher of a key and answers its entry; for hooks and for data loaded ahead.
export function query(key, fetcher) {
  const e = entry(key);
  e.fetcher = fetcher;
  return e;
}

export const fetchQuery = (key, fetcher) => fetchEntry(query(key, fetcher)) ?? Promise.resolve();

export function useQuery(key, fetcher, { interval } = {}) {
  const e = query(key, fetcher);
  const state = useSyncExternalStore(e.store.subscribe, e.store.get);
  const text = keyText(key);
  useEffect(() => {
    if (e.stale) fetchEntry(e);
    if (!interval) return undefined;
    const timer = setInterval(() => fetchEntry(e), interval);
    return () => clearInterval(timer);
  }, [text, interval]); // eslint-disable-line react-hooks/exhaustive-deps
  return { ...state, refetch: () => fetchEntry(e) };
}

// Marks every query under the prefix stale and refetches those in use.
export function invalidate(prefix = []) {
  const done = [];
  for (const e of entries.values())
    if (startsWith(e.key, prefix)) {
      e.stale = true;
      if (e.fetcher) done.push(fetchEntry(e));
    }
  return Promise.all(done);
}

export function setQueryData(key, data) {
  const e = entry(key);
  e.store.set({ status: "ready", data: typeof data === "function" ? data(e.store.get().data) : data, error: null });
}

export const getQueryData = (key) => entries.get(keyText(key))?.store.get().data;
