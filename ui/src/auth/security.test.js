// Leaving the account from the page: the account's book closes with it, so that its computers
// leave the agents' list, over a stand-in native side that keeps the book open until told.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { catalogPublisher } from "../ai/coordinator.js";
import { registeredFamilies } from "../shell/families.js";
import { session } from "./account.js";
import { auth } from "./auth.js";
import { deleteAccount, signOut } from "./security.js";

const ME = { id: "acc-1", email: "a@b.c", name: "A" };
const OFFICE = { id: "c1", name: "Office", os: "linux", address: "100000007" };

let answers;
const NATIVE = {
  auth_config: true,
  auth_sign_out: { ok: true },
  account_delete: { ok: true },
  book_open: { ok: true, owner: "owner-1", me: ME },
  book_status: { ok: true, state: "unlocked", recovery: true },
  book_load: { ok: true, version: 1, book: { computers: [OFFICE] } },
  book_watch: { ok: true },
  book_viewer_key: { ok: true, client_key: null },
  live_list: { ok: true, sessions: [] },
  presence_query: { ok: true, computers: {} },
};

beforeAll(() => {
  globalThis.window = {
    __HALVANE_IPC__: {
      invoke: async (cmd) => {
        if (!(cmd in answers)) throw `Command ${cmd} not found`;
        if (answers[cmd] === Error) throw "network";
        return structuredClone(answers[cmd]);
      },
      listen: () => () => {},
    },
  };
});
afterAll(() => {
  delete globalThis.window;
});

describe("leaving the account", () => {
  const listed = [{ id: "c1", name: "Office", os: "linux" }];
  const remove = () => deleteAccount({ password: "p", code: "", backup: false });
  const read = () => auth().me();
  // [what happens, the step, the native side's answers for it, whether the book stays open, who is
  // signed in after it]
  it.each([
    ["deleting it", remove, {}, false, null],
    ["signing out", () => signOut(), {}, false, null],
    ["signing out quietly after the password change", () => signOut({ quiet: true }), {}, false, null],
    ["a sign-out the native side failed", () => signOut(), { auth_sign_out: Error }, false, ME.email],
    ["a read finding nobody signed in", read, {}, false, null],
    ["a refused deletion", remove, { account_delete: { ok: false, error: "invalid-credentials" }, auth_me: ME },
      true, ME.email],
    ["a read finding the same account", read, { auth_me: ME }, true, ME.email],
  ])("%s", async (_, leave, native, stays, after) => {
    answers = { ...NATIVE, auth_me: ME };
    const book = registeredFamilies().book.native;
    const published = [];
    const changed = catalogPublisher(() => book.computers(), (list) => published.push(list));
    const stop = book.onBookChanged((doc) => changed(doc !== null));
    await book.openBook();
    await vi.waitFor(() => expect(published.at(-1)).toEqual(listed));
    await read();
    expect(session()?.email).toBe(ME.email);

    answers = { ...NATIVE, auth_me: null, ...native };
    await leave();
    await vi.waitFor(() => expect(published.at(-1)).toEqual(stays ? listed : []));
    expect(await book.bookState()).toEqual(stays ? { state: "unlocked", recovery: true } : null);
    expect((await book.computers()).map((c) => c.id)).toEqual(stays ? ["c1"] : []);
    expect(session()?.email ?? null).toBe(after);
    stop();
    await book.resetBook();
  });
});
