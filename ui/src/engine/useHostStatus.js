// The host status feed every hosting screen reads: fetched through the adapter (which starts the
// host), fetched again every 2 s while not online, "engine-host" merged field by field (over a
// fetch under way too), and the host operations with their history entries.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { invoke, listen } from "../shell/native.js";
import { engineFacts } from "../shell/probes.js";
import { createStore } from "../services/store.js";
import { recordSecurityEvent } from "../account/securityEvents.js";
import { createStatusFeed, hostOperations } from "./hostOps.js";

const feed = createStatusFeed();
const store = createStore({ status: undefined, supported: null });
const hostSupported = () => engineFacts().then((f) => f.host, () => false);

export const hostOps = hostOperations({
  invoke,
  hostSupported,
  status: () => feed.get(),
  record: (kind, subject) => recordSecurityEvent(kind, subject),
});

let fetching = null;
export function refetchHostStatus() {
  if (fetching) return fetching;
  feed.beginFetch();
  fetching = hostOps.hostStatus().then(
    (answer) => store.set((s) => ({ ...s, status: feed.endFetch(answer) })),
    () => feed.endFetch(feed.get()),
  ).finally(() => (fetching = null));
  return fetching;
}

// While a right is missing and the page is visible, the rights are read again every 3 s.
function recheckPermissions() {
  const p = feed.get()?.permissions;
  if (!p || (p.screen_recording !== false && p.accessibility !== false)) return;
  if (globalThis.document?.visibilityState === "hidden") return;
  invoke("engine_permissions").then((permissions) => {
    if (permissions && typeof permissions === "object")
      store.set((s) => ({ ...s, status: feed.event({ permissions }) }));
  }, () => {});
}

let users = 0;
let stopEvents = null;
let timer = null;
let rightsTimer = null;
function start() {
  hostSupported().then((supported) => store.set((s) => ({ ...s, supported })));
  stopEvents = listen("engine-host", (payload) => {
    if (payload && typeof payload === "object") store.set((s) => ({ ...s, status: feed.event(payload) }));
  });
  refetchHostStatus();
  timer = setInterval(() => {
    const s = feed.get();
    if (!s || (!s.online && !s.failed)) refetchHostStatus();
  }, 2000);
  rightsTimer = setInterval(recheckPermissions, 3000);
}
function stop() {
  stopEvents?.();
  clearInterval(timer);
  clearInterval(rightsTimer);
  stopEvents = timer = rightsTimer = null;
}

// {status, supported}: status undefined while none is known.
export function useHostStatus() {
  const state = useSyncExternalStore(store.subscribe, store.get);
  useEffect(() => {
    if (users++ === 0) start();
    return () => {
      if (--users === 0) stop();
    };
  }, []);
  return useMemo(() => state, [state]);
}
