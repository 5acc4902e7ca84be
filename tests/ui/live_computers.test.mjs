// The Computers page against the binding tool itself (`halvane-binding run` on the local services,
// under tests/app_account/with_keyring.sh): a computer added through the add dialog and a group
// made in the side bar are saved in the account's encrypted book; the card dragged onto the group's
// column is stored in it, and another window shows it there.
import { after, afterEach, before, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite, startBindingTool } from "./standin.mjs";
import { until } from "./binding_tool.mjs";

const pages = pageSuite({ before, after, afterEach });
const main = { label: "main" };
let tool;

before(async () => {
  tool = await startBindingTool({ signUp: true, bookKeySaved: true });
});
after(async () => {
  await tool?.stop();
});


async function computersPage() {
  // Tall enough that this computer's card and the added one both show without scrolling.
  const opened = await pages.open({ tool, languages: ["en-US"], storage: { "brellix.welcomed": "true" },
    viewport: { width: 1400, height: 1400 } });
  await opened.page.getByTestId("nav-computers").click({ timeout: 20000 });
  await opened.page.getByTestId("computers-page").waitFor();
  await opened.page.getByTestId("view-board").click();
  // The book open and watched before the page writes to it: an add made while the book still
  // opens is refused as "not available", however long its card is waited for.
  await opened.native.waitForCall("book_watch");
  return opened.page;
}

it("keeps an added computer and its move to a new group in the account's book", async () => {
  const page = await computersPage();
  await page.getByTestId("computers-add").click();
  await page.getByTestId("add-address").fill("123 456 789");
  await page.getByTestId("add-name").fill("Office");
  await page.getByTestId("add-computer-save").click();
  const card = page.locator("[data-testid=computer-card]", { hasText: "Office" });
  await card.waitFor({ timeout: 20000 });

  await page.getByTestId("group-new").click();
  await page.getByTestId("group-name").fill("Lab");
  await page.getByTestId("group-save").click();
  await page.getByText("Group created").waitFor({ timeout: 20000 });
  await page.getByTestId("dialog-close").click();
  await page.getByTestId("group-dialog").waitFor({ state: "detached" });
  const { owner } = await tool.call(main, "book_open");
  const lab = await until("the group in the book", async () => {
    const loaded = await tool.call(main, "book_load", { owner });
    return loaded.ok ? loaded.book?.groups?.find((g) => g.name === "Lab") : null;
  });

  const column = page.locator(`[data-testid=board-column][data-group-id="${lab.id}"]`);
  await column.waitFor({ timeout: 20000 });
  await card.dragTo(column);
  const stored = await until("the move in the book", async () => {
    const loaded = await tool.call(main, "book_load", { owner });
    const c = loaded.ok ? loaded.book?.computers?.find((x) => x.name === "Office") : null;
    return c?.group_id === lab.id ? c : null;
  });
  assert.equal(stored.address, "123456789");

  const other = await computersPage();
  await other.locator(`[data-testid=board-column][data-group-id="${lab.id}"]`)
    .locator(`[data-computer-id="${stored.id}"]`).waitFor({ timeout: 20000 });
});
