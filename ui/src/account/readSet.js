// The notifications read set in web storage under "notifications.read".
import { read, write } from "../shell/storage.js";
import { createStore } from "../services/store.js";
import { markRead, validReadSet } from "./logic.js";

const KEY = "notifications.read";
export const readSet = createStore(read(KEY, [], validReadSet));

export function markItemsRead(ids) {
  const next = markRead(read(KEY, [], validReadSet), ids);
  write(KEY, next);
  readSet.set(next);
}
