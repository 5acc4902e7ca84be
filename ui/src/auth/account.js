// The page's account: the query "account" holds the signed-in record (or null), and one counter
// of account operations tells a read that another operation began while it ran.
import { getQueryData, invalidate, setQueryData, useQuery } from "../services/query.js";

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

// api.me over a command caller: the record, with the book's state kept for the same e-mail.
export async function readAccount(call) {
  const started = operations;
  const me = await call("auth_me");
  if (operations !== started) throw "account changed";
  let answer = me && typeof me === "object" ? me : null;
  if (answer) {
    const kept = bookState(answer.email);
    if (kept !== undefined) answer = { ...answer, address_book: kept };
  }
  setSession(answer);
  return answer;
}

export const refetchEverything = () => invalidate([]);

export function useAccount(me) {
  return useQuery(ACCOUNT_KEY, me);
}
