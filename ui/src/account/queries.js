// The account screens' queries and their refresh rules, all on the page's own timers.
import { useEffect, useMemo, useReducer, useRef } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { invoke } from "../shell/native.js";
import { log } from "../shell/helpers.js";
import { current } from "../i18n/i18n.js";
import { getQueryData, invalidate, useQuery } from "../services/query.js";
import { useAccountQuery } from "../auth/security.js";
import { createAccountOps } from "./ops.js";

export const BOOK_KEY = ["book"];
export const DEVICES_KEY = ["book", "devices"];
export const PENDING_KEY = ["book", "pending-devices"];
export const HANDOFF_KEY = ["book", "recovery-handoff"];
export const LOG_KEY = ["security-log"];
export const NOTIFICATIONS_KEY = ["notifications"];

export const BOOK_POLL_MS = 4000;
export const DEVICES_POLL_MS = 15_000;
export const NOTIFICATIONS_POLL_MS = 120_000;
export const CLOCK_MS = 30_000;

let made = null;
export function useAccountOps() {
  const adapters = useAdapters();
  return useMemo(() => {
    if (made?.adapters !== adapters)
      made = { adapters, ops: createAccountOps({ call: invoke, book: adapters, lang: () => current().lang, log }) };
    return made.ops;
  }, [adapters]);
}

export function useBookState() {
  const adapters = useAdapters();
  return useQuery(BOOK_KEY, () => adapters.bookState());
}

export function useDevices() {
  const ops = useAccountOps();
  const book = useBookState();
  return useQuery(DEVICES_KEY, ops.devices,
    { interval: book.data?.state === "unlocked" ? DEVICES_POLL_MS : undefined });
}

export function usePendingDevices() {
  return useQuery(PENDING_KEY, useAccountOps().pendingDevices);
}

export function useNotifications() {
  return useQuery(NOTIFICATIONS_KEY, useAccountOps().notifications);
}

export function useSecurityLog() {
  const ops = useAccountOps();
  return useQuery(LOG_KEY, ops.securityLog);
}

// The time relative texts are computed against, moved on every 30 s.
export function useNow() {
  const [, tick] = useReducer((n) => n + 1, 0);
  useEffect(() => {
    const timer = setInterval(tick, CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  return Date.now();
}

// Mounted once with the signed-in layout, so that each poll runs once: the book state while locked,
// the waiting devices while unlocked, the notifications; the account read on focus and visibility,
// every query again when the book turns unlocked, and the device lists at once when the devices
// change.
export function AccountRefresh() {
  const adapters = useAdapters();
  const ops = useAccountOps();
  const account = useAccountQuery();
  const locked = getQueryData(BOOK_KEY)?.state === "locked";
  const book = useQuery(BOOK_KEY, () => adapters.bookState(), { interval: locked ? BOOK_POLL_MS : undefined });
  const unlocked = book.data?.state === "unlocked";
  useQuery(PENDING_KEY, ops.pendingDevices, { interval: unlocked ? DEVICES_POLL_MS : undefined });
  useQuery(NOTIFICATIONS_KEY, ops.notifications, { interval: NOTIFICATIONS_POLL_MS });
  const signedIn = Boolean(account.data);
  const seen = useRef(null);

  useEffect(() => {
    if (!signedIn) return undefined;
    const again = () => {
      if (document.visibilityState === "visible") invalidate(["account"]).catch(() => {});
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, [signedIn]);

  const state = book.data?.state ?? null;
  useEffect(() => {
    if (seen.current === "locked" && state === "unlocked") invalidate([]).catch(() => {});
    seen.current = state;
  }, [state]);

  useEffect(() => {
    const stop = adapters.onBookSignal((name) => {
      if (name !== "devices changed") return;
      for (const key of [PENDING_KEY, DEVICES_KEY, NOTIFICATIONS_KEY]) invalidate(key).catch(() => {});
    });
    return stop;
  }, [adapters]);
  return null;
}
