// The address book in the main window against a scripted account side: the opening order, the
// shared settings taken from the book and written back with the book's version, the watch's newer
// version, a conflict taking the book's value back, and a locked book opened once it is approved.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const OWNER = `${"0123456789abcdef".repeat(2)}-000000000000000a`;
const ME = { id: "acc-1", email: "a@b.c", name: "A B", initials: "AB", address_book: "unlocked",
  totp_enabled: false, can_disable_totp: false };

// The account side as the commands answer: each entry is an answer or a list taken in turn.
function account(answers) {
  const script = {
    auth_config: true,
    auth_me: ME,
    book_open: { ok: true, owner: OWNER, me: ME },
    book_status: { ok: true, state: "unlocked", recovery: true },
    book_watch: { ok: true },
    book_viewer_key: { ok: true, client_key: null },
    book_recovery_key: { ok: true, recoveryKey: null },
    ...answers,
  };
  const handlers = {};
  for (const [cmd, answer] of Object.entries(script))
    handlers[cmd] = (args) => {
      if (cmd.startsWith("book_") && cmd !== "book_open" && args.owner !== OWNER) return { ok: false, error: "unauthorized" };
      let a = answer;
      if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
      return typeof a === "function" ? a(args) : a;
    };
  return handlers;
}

const theme = (page) => page.evaluate(() => document.documentElement.dataset.theme);
const waitTheme = (page, want) => page.waitForFunction((w) => document.documentElement.dataset.theme === w, want);
const bookCalls = (native) => native.log.filter((c) => c.cmd.startsWith("book_") && c.cmd !== "book_viewer_key").map((c) => c.cmd);

describe("the address book", () => {
  it("is set up, gives its settings, and is saved with its version keeping what this build does not know", async () => {
    const stored = { settings: { theme: "dark" }, later: { kept: true },
      computers: [{ id: "c1", name: "Desk", address: "123456789", colour: "teal" }] };
    const { page, native } = await pages.open({
      storage: { "brellix.locale": '"en"' },
      handlers: account({
        book_status: [{ ok: true, state: "setup" }, { ok: true, state: "unlocked", recovery: true }],
        book_setup: { ok: true },
        book_load: { ok: true, version: 3, book: stored },
        book_save: (a) => ({ ok: true, version: a.expected + 1 }),
      }),
    });
    await waitTheme(page, "dark");
    const save = await native.waitForCall("book_save");
    assert.deepEqual(bookCalls(native).slice(0, 6),
      ["book_open", "book_status", "book_setup", "book_status", "book_load", "book_watch"]);
    assert.equal(save.owner, OWNER);
    assert.equal(save.expected, 3);
    assert.deepEqual(save.book.settings, { theme: "dark", locale: "en" });
    assert.deepEqual(save.book.later, { kept: true });
    assert.equal(save.book.computers[0].colour, "teal");
    assert.equal(await page.evaluate(() => Object.keys(localStorage).some((k) => /book|owner/.test(k))), false);
  });

  it("loads a newer version the watch announces, and takes the book's value back after a conflict", async () => {
    const { page, native } = await pages.open({
      handlers: account({
        book_load: [{ ok: true, version: 3, book: { settings: { theme: "dark" } } },
          { ok: true, version: 5, book: { settings: { theme: "light" } } },
          { ok: true, version: 6, book: { settings: { theme: "light" } } }],
        book_save: { ok: false, error: "conflict", version: 6 },
      }),
    });
    await waitTheme(page, "dark");
    await native.waitForCall("book_watch");
    await native.emit("book-changed", { version: 3 });
    await native.emit("book-changed", { version: 5 });
    await waitTheme(page, "light");
    assert.equal(native.calls("book_load").length, 2);

    await native.waitForCall("set_shell_texts");
    await native.emit("menu://settings");
    await page.getByTestId("setting-theme").selectOption("dark");
    const save = await native.waitForCall("book_save");
    assert.equal(save.expected, 5);
    assert.deepEqual(save.book.settings, { theme: "dark" });
    // The conflict reloads version 6, whose value the page takes back.
    await page.waitForFunction(() => document.querySelector("[data-testid=setting-theme]").value === "light");
    assert.equal(await theme(page), "light");
    assert.equal(native.calls("book_load").length, 3);
  });

  it("while locked asks the status again and opens the book once this device is approved", async () => {
    const { page, native } = await pages.open({
      handlers: account({
        book_status: [{ ok: true, state: "locked", code: "012 345", recovery: true },
          { ok: true, state: "unlocked", recovery: true }],
        book_load: { ok: true, version: 1, book: { settings: { theme: "dark" } } },
      }),
    });
    await native.waitForCall("book_load");
    await waitTheme(page, "dark");
    assert.deepEqual(bookCalls(native).slice(0, 6),
      ["book_open", "book_status", "book_status", "book_open", "book_status", "book_load"]);
  });

  it("stays closed while nobody is signed in", async () => {
    const { page, native } = await pages.open({
      handlers: account({ auth_me: null, book_open: { ok: false, error: "unauthorized" } }) });
    await native.waitForCall("book_open");
    await page.getByTestId("welcome").waitFor();
    assert.deepEqual(bookCalls(native), ["book_open"]);
  });
});
