// The page's account: the query "account" holds the signed-in record (or null), and one counter
// of account operations tells a read that another operation began while it ran.
import { useSyncExternalStore } from "react";
import { getQueryData, invalidate, query, setQueryData, useQuery } from "../services/query.js";
import { createStore } from "../services/store.js";

export const ACCOUNT_KEY = ["account"];

let operations = 0;
export const beginAccountOperation = () => ++operations;
export const accountOperation = () => operations;

export const session = () => getQueryData(ACCOUNT_KEY) ?? null;
export const setSession = (me) => setQueryData(ACCOUNT_KEY, me ?? null);

// The address book's data keeps its own `address_book` state of the account it has open.
let bookState = () => undefined;
export function keepBookState(fn) {
  bookState = typeof fn === "function" ? fn : () => undefined;
}

// A read that finds nobody signed in where an account was (signed out in another window, or the
// session let go on the native side) closes that account's book: nothing else here hears of it.
let closeBook = () => {};
export function closeBookWhenGone(fn) {
  closeBook = typeof fn === "function" ? fn : () => {};
}

// api.me over a command caller: the record, with the book's state kept for the same e-mail.
export async function readAccount(call) {
  const started = operations;
  reading.set((n) => n + 1);
  let me;
  try {
    me = await call("auth_me");
  } finally {
    reading.set((n) => n - 1);
  }
  if (operations !== started) throw "account changed";
  let answer = me && typeof me === "object" ? me : null;
  if (answer) {
    const kept = bookState(answer.email);
    if (kept !== undefined) answer = { ...answer, address_book: kept };
  }
  const before = session();
  setSession(answer);
  if (before && !answer) closeBook();
  return answer;
}

// How many account reads run now: the removal dialog waits for a settled read.
const reading = createStore(0);
export const useAccountReading = () => useSyncExternalStore(reading.subscribe, reading.get) > 0;

// The account data counts as failed, its last record kept.
export function markAccountFailed(message, me) {
  query(ACCOUNT_KEY, me).store.set((s) => ({ ...s, status: s.data === undefined ? "error" : "ready", error: message }));
}

export const refetchEverything = () => invalidate([]);

export function useAccount(me) {
  return useQuery(ACCOUNT_KEY, me);
}
