// The address book of an account signed in to after the window started signed out: the opening
// at start finds no account, and the sign-in opens that account's book (here locked, with its
// code on the Computers page); a sign-out and a sign-in to another account open that one's.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";
import { ANN, PASSWORD, ScriptedAccount } from "./account_script.mjs";

const pages = pageSuite({ before, after, afterEach });
const ownerOf = (id) => `${"0123456789abcdef".repeat(2)}-${id.padStart(16, "0")}`;

it("opens the book once the window signs in, and the next account's after a sign-out", async () => {
  const account = new ScriptedAccount({ totpRequired: false });
  const codes = { a1: "042 917", b2: "555 666" };
  const handlers = {
    ...account.handlers(),
    book_open: () => (account.me ? { ok: true, owner: ownerOf(account.me.id), me: account.me }
      : { ok: false, error: "unauthorized" }),
    book_status: ({ owner }) => (account.me && owner === ownerOf(account.me.id)
      ? { ok: true, state: "locked", code: codes[account.me.id], recovery: true } : { ok: false, error: "unauthorized" }),
  };
  const { page, native } = await pages.open({ languages: ["en-US"], storage: { "brellix.welcomed": "true" }, handlers });
  await native.waitForCall("book_open");
  const signIn = async () => {
    await page.getByTestId("email").fill(account.account.email);
    await page.getByTestId("password").fill(PASSWORD);
    await page.getByTestId("sign-in-submit").click();
    await page.getByTestId("nav-computers").click();
  };
  await signIn();
  await page.getByTestId("locked-code").getByText("042 917").waitFor();

  await page.getByTestId("account-menu").click();
  await page.getByTestId("menu-sign-out").click();
  account.account = { ...ANN, id: "b2", email: "bea@example.org", name: "Bea" };
  await signIn();
  await page.getByTestId("locked-code").getByText("555 666").waitFor();
  assert.deepEqual(native.calls("book_status").map((a) => a.owner), [ownerOf("a1"), ownerOf("b2")]);
});
