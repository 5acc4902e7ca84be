// The book's computers with their groups, tags and recent sessions, for the computers screens,
// refreshed on the book's change events; the pair addresses shared by every card of the page.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { invoke } from "../shell/native.js";
import { read } from "../shell/storage.js";
import { createPairAddresses } from "./pairAddresses.js";
import { pictureKey } from "./sessions.js";
import { asShown } from "./computerFacts.js";

export function useBookLists() {
  const adapters = useAdapters();
  const [data, setData] = useState({ computers: null, groups: [], tags: [], recents: [] });
  const load = useCallback(async () => {
    const [computers, groups, tags, recents] = await Promise.all([
      adapters.computers().catch(() => []), adapters.groups().catch(() => []),
      adapters.tags().catch(() => []), adapters.recentSessions().catch(() => []),
    ]);
    setData({ computers: computers.map(asShown), groups, tags, recents });
  }, [adapters]);
  useEffect(() => {
    load();
    return adapters.onBookChanged?.(() => load());
  }, [adapters, load]);
  const setComputers = useCallback((fn) => setData((d) => ({ ...d, computers: fn(d.computers ?? []) })), []);
  return { ...data, load, setComputers };
}

// How often a screen that shows the book's computers asks again which are online.
export const PRESENCE_REFRESH_MS = 30_000;

// Asks the book's presence now and every 30 s while the calling screen shows.
export function usePresenceRefresh() {
  const adapters = useAdapters();
  useEffect(() => {
    const ask = () => adapters.refreshPresence?.().catch(() => {});
    ask();
    const timer = setInterval(ask, PRESENCE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [adapters]);
}

// The time of the oldest presence data shown from an earlier answer (the newest query about
// those computers failed), or null when every shown presence is current.
export function cachedPresenceAt(computers) {
  const times = (computers ?? []).filter((c) => c.presence_cached && c.presence_updated_at)
    .map((c) => c.presence_updated_at).sort();
  return times[0] ?? null;
}

let shared = null;
function pairAddressesFor(adapters) {
  if (shared?.adapters !== adapters) {
    shared?.api.dispose();
    shared = { adapters, api: createPairAddresses({ pairs: () => adapters.pairs(), derive: (secret) => invoke("engine_pair_address", { secret }) }) };
  }
  return shared.api;
}

// A computer's shown address: a paired one's derived address (with its rotation), else the book's.
export function useShownAddress(c) {
  const adapters = useAdapters();
  const api = useMemo(() => pairAddressesFor(adapters), [adapters]);
  const all = useSyncExternalStore(api.store.subscribe, api.store.get);
  useEffect(() => {
    if (c.paired) api.want(c.id);
  }, [api, c.id, c.paired]);
  const derived = c.paired ? all[c.id] : null;
  return derived ? { address: derived.address, rotatesAt: derived.rotates_at } : { address: c.address ?? "", rotatesAt: null };
}

const DESKTOPS = "history.desktops";
// The preview: this viewer's last snapshot of the computer, else the book's picture.
export function usePreview(c) {
  const adapters = useAdapters();
  const snapshot = () => read(DESKTOPS, {}, (v) => v && typeof v === "object")?.[pictureKey({ computerId: c.id })]?.src ?? null;
  const [src, setSrc] = useState(snapshot);
  useEffect(() => {
    let live = true;
    const again = () => {
      const local = snapshot();
      if (local) return setSrc(local);
      return adapters.pictureOf?.(c.id).then((url) => live && setSrc(typeof url === "string" ? url : null), () => {});
    };
    again();
    window.addEventListener("rm-screens", again);
    return () => {
      live = false;
      window.removeEventListener("rm-screens", again);
    };
  }, [adapters, c.id, c.picture_hash]); // eslint-disable-line react-hooks/exhaustive-deps
  return src;
}

// This computer in the book (its own-host record carries the host's key): shown first in the
// collections, or left out when the user hid it.
export function thisComputerIn(computers, hostKey, shown) {
  const self = hostKey ? (computers ?? []).find((c) => c.own_host?.host_key === hostKey) ?? null : null;
  if (!self) return { id: null, hidden: false, list: computers };
  const rest = computers.filter((c) => c !== self);
  return shown ? { id: self.id, hidden: false, list: [self, ...rest] } : { id: self.id, hidden: true, list: rest };
}
