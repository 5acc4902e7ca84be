// The address book in the main window against the binding tool itself (`halvane-binding run` on
// the local services, under tests/app_account/with_keyring.sh): the page sets the fresh account's
// book up and keeps its settings there, another window takes them from the book, and a save by
// another device of the account (`halvane-device`, approved by the tool's device) reaches the
// open page through the watch.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite, startBindingTool } from "./standin.mjs";
import { until } from "./binding_tool.mjs";
import { startDevice } from "../app_dispatch/device.mjs";
import { mailed } from "../app_dispatch/totp.mjs";

const pages = pageSuite({ before, after, afterEach });
const email = `book-page-${process.pid}@example.org`;
const password = "a long passphrase 53";
const main = { label: "main" };
let tool;
let other;

const theme = (page) => page.waitForFunction(() => document.documentElement.dataset.theme);
const waitTheme = (page, want) =>
  page.waitForFunction((w) => document.documentElement.dataset.theme === w, want, { timeout: 30000 });


// Another device of the account: `halvane-device` driven by JSON lines.
const device = () => startDevice(tool.account.listening);

before(async () => {
  tool = await startBindingTool({ signUp: false });
  const signedUp = await tool.call(main, "auth_sign_up", { email, password, terms: true, personalData: true, lang: "en" });
  await tool.call(main, "auth_verify_email", { pending: signedUp.pending, code: mailed(tool.dir, email) });
  const finished = await tool.call(main, "auth_finish_sign_up", { pending: signedUp.pending, skipTotp: true });
  assert.equal(finished.ok, true, JSON.stringify(finished));
});
after(async () => {
  await other?.stop();
  await tool?.stop();
});

it("sets the book up, keeps the page's settings in it, and shows another device's save", async () => {
  const first = await pages.open({ tool, languages: ["en-US"],
    storage: { "brellix.welcomed": "true", "brellix.locale": '"en"', "brellix.theme": '"dark"' } });
  await waitTheme(first.page, "dark");
  const { owner } = await tool.call(main, "book_open");
  const stored = await until("the page's settings in the book", async () => {
    const loaded = await tool.call(main, "book_load", { owner });
    return loaded.ok && loaded.book?.settings?.theme === "dark" ? loaded : null;
  });
  assert.equal(stored.book.settings.locale, "en");
  assert.deepEqual(await tool.call(main, "book_status", { owner }), { ok: true, state: "unlocked", recovery: true });

  // A window without the setting here takes it from the book.
  const { page } = await pages.open({ tool, languages: ["en-US"], colorScheme: "light",
    storage: { "brellix.welcomed": "true" } });
  await waitTheme(page, "dark");

  // Another device, approved by this one, saves the book with another theme.
  other = device();
  assert.equal((await other.call("sign_in", { email, password, code: "", backup: false, device: "Laptop" })).ok, true);
  const { code } = await other.call("book_status");
  const listed = (await tool.call(main, "devices_list")).devices.find((d) => d.status === "pending" && d.code === code);
  assert.deepEqual(await tool.call(main, "device_approve", { id: listed.id, code }), { ok: true });
  assert.equal((await other.call("book_status")).state, "unlocked");
  const loaded = await other.call("book_load");
  assert.equal(loaded.ok, true, JSON.stringify(loaded));
  const book = { ...loaded.book, settings: { ...loaded.book.settings, theme: "light" } };
  const saved = await other.call("book_save", { version: loaded.version, book });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await waitTheme(page, "light");
  assert.equal(await theme(page).then((h) => h.jsonValue()), "light");
});
