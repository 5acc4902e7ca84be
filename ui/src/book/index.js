// The address-book family in the adapter stack: served when the native side has the account
// commands, inert otherwise.
import { registerFamily } from "../shell/families.js";
import { invoke, listen } from "../shell/native.js";
import { log } from "../shell/helpers.js";
import { invalidate, setQueryData } from "../services/query.js";
import { createBookFamily } from "./family.js";
import { closeBookWhenGone, keepBookState } from "../auth/account.js";

const book = createBookFamily({
  call: invoke,
  listen,
  onOwnHostSync: (result) => setQueryData(["book", "own-host-sync"], result),
  log,
});

const none = async () => null;
const empty = async () => [];
const refused = () => Promise.reject("unavailable");
const fallback = {
  openBook: none, bookState: none, bookMe: none, bookGeneration: none,
  bookOwnerCall: async () => ({ ok: false, error: "unauthorized" }),
  onBookChanged: () => () => {}, onBookSignal: () => () => {}, resetBook: async () => {},
  bookSettings: none,
  computers: empty, groups: empty, tags: empty, recentSessions: empty, blocks: empty,
  pairs: async () => ({}), savedPassword: none, pictureOf: none, thisComputer: none,
  refreshPresence: async () => {},
  noteHostKey: async () => ({ status: "none" }), reconcileOwnHost: async () => ({ status: "none" }),
  savePassword: refused, savePair: refused, addComputer: refused, updateComputer: refused,
  moveComputer: refused, deleteComputer: refused, restoreComputer: refused, createGroup: refused,
  updateGroup: refused, deleteGroup: refused, recordSession: refused, noteSession: refused,
  putWallpaper: refused, saveBlocks: refused, unblockInBook: refused,
};

// Screens reading the book's queries see every change of state or document.
book.ops.onBookChanged(() => invalidate(["book"]).catch(() => {}));

registerFamily("book", { probe: "auth_config", native: book.ops, fallback });

// The sign-out resets the family: the next opening starts from `book_open`.
export const resetBook = () => book.reset();

// For the account read: "locked" or "unlocked" while the book of the account with this e-mail is
// open, else undefined.
export const knownBookState = (email) => book.knownBookState(email);
keepBookState(knownBookState);
closeBookWhenGone(resetBook);
