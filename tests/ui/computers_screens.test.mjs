// The computers screens over a scripted address book: the palette's entries and keys, the board's
// columns, drags and keys with undo, filters and their reset, a busy card's details, the group
// dialogs, the list's keys, paired addresses, the add/edit dialog, the route, My computers, and
// the presence being checked and shown from an earlier answer.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";
import { computer, openComputers } from "./computers_script.mjs";

const pages = pageSuite({ before, after, afterEach });
const card = (page, id) => page.locator(`[data-computer-id="${id}"]`);
const GROUPS = [{ id: "g1", name: "Home", icon: "family" }, { id: "g2", name: "Work", icon: "work" },
  { id: "g1a", name: "Kids", icon: "baby", parent_id: "g1" }];
const lastSaved = (saves) => saves.at(-1);
const groupOf = (saves, id) => lastSaved(saves)?.computers.find((c) => c.id === id)?.group_id ?? null;

async function until(fn, what) {
  for (let i = 0; i < 200; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

describe("the computers screens", () => {
  it("offers a typed book address first, hints on short digits, and opens a busy computer's details", async () => {
    const { page, native } = await openComputers(pages, [computer(1, { favorite: true }),
      computer(2, { presence: "busy", busy_with: "Ann", name: "Busy box" }), computer(3)]);
    await card(page, "c1").waitFor();
    await page.keyboard.press("Control+k");
    const input = page.getByTestId("palette-input");
    await input.waitFor();
    const entries = page.getByTestId("palette-entry");
    await until(async () => (await entries.count()) > 0, "the favourites");
    assert.match(await entries.first().textContent(), /Computer 0001/);

    await input.fill("100 000 001");
    await until(async () => (await entries.first().getAttribute("data-type")) === "address", "the address entry");
    assert.equal(await entries.first().textContent(), "Connect to 100 000 001");
    assert.equal(await page.locator('[data-testid=palette-entry][data-type=computer]').count(), 0);

    await input.fill("12");
    await until(async () => (await entries.count()) === 1, "the hint alone");
    assert.equal(await entries.first().textContent(), "An address is nine digits");

    await input.fill("busy");
    await until(async () => (await entries.count()) === 1, "the busy computer");
    await input.press("Enter");
    await page.getByTestId("details-busy").waitFor();
    assert.match(await page.getByTestId("details-busy").textContent(), /In use by Ann/);
    assert.equal(await page.getByTestId("palette").count(), 0);
    assert.equal(native.calls("engine_connect").length, 0);
    assert.equal(await page.getByTestId("details-connect").count(), 0);
  });

  it("keeps a subgroup's computer in its parent's column, moves cards by drag and Alt+arrows, and undoes a move", async () => {
    const { page, saves } = await openComputers(pages, [computer(1, { group_id: "g1a" }), computer(2, { group_id: "g2" }),
      computer(3)], { groups: GROUPS, view: "board" });
    const column = (id) => page.locator(`[data-testid=board-column][data-group-id="${id}"]`);
    await card(page, "c1").waitFor();
    assert.equal(await column("g1").locator('[data-computer-id="c1"]').count(), 1);
    const counts = await page.getByTestId("group-item").evaluateAll((items) =>
      items.map((i) => [i.dataset.groupId, i.querySelector("[data-testid=group-count]").textContent]));
    assert.deepEqual(counts, [["g1", "1"], ["g1a", "1"], ["g2", "1"]]);

    await card(page, "c3").dragTo(column("g2"));
    await until(() => groupOf(saves, "c3") === "g2", "the drop saved");
    await column("g2").locator('[data-computer-id="c3"]').waitFor();
    await page.getByText("Moved to Work").waitFor();
    await page.getByRole("button", { name: "Undo" }).click();
    await until(() => groupOf(saves, "c3") === null, "the undo saved");
    await column("none").locator('[data-computer-id="c3"]').waitFor();

    await card(page, "c2").focus();
    await page.keyboard.press("Alt+ArrowLeft");
    await until(() => groupOf(saves, "c2") === "g1", "the key move saved");
    await column("g1").locator('[data-computer-id="c2"]').waitFor();
    await until(() => page.evaluate(() => document.activeElement?.dataset?.computerId === "c2"), "the moved card focused");

    await column("g1").getByTestId("column-menu").click();
    await page.getByTestId("column-list").click();
    await page.getByTestId("computers-list").waitFor();
    assert.equal(await page.getByTestId("filter-button").textContent(), "1 filter");
    assert.deepEqual(await page.getByTestId("computer-row").evaluateAll((rows) => rows.map((r) => r.dataset.computerId).sort()), ["c1", "c2"]);
  });

  it("counts the active filters, keeps the search on reset, and shows the filtered empty state", async () => {
    const { page } = await openComputers(pages, [computer(1, { presence: "online" }), computer(2, { presence: "offline" }),
      computer(3, { presence: "online", name: "Other" })], { view: "tiles" });
    await card(page, "c1").waitFor();
    await page.getByTestId("computers-search").fill("computer");
    await page.getByTestId("filter-button").click();
    await page.getByTestId("filter-online").check();
    await until(async () => (await page.getByTestId("computer-card").count()) === 1, "one online match");
    assert.equal(await page.getByTestId("filter-button").textContent(), "1 filter");
    await page.getByTestId("filter-reset").click();
    assert.equal(await page.getByTestId("filter-button").textContent(), "Filters");
    assert.equal(await page.getByTestId("computers-search").inputValue(), "computer");
    await until(async () => (await page.getByTestId("computer-card").count()) === 2, "both matches back");
    await page.getByTestId("computers-search").fill("nothing like it");
    await page.getByTestId("computers-empty").getByText("Nothing matches").waitFor();
  });

  it("opens a busy card's details on Enter and connects a free one with the card's origin", async () => {
    const { page, native } = await openComputers(pages, [computer(1, { presence: "agent" }), computer(2)],
      { handlers: { engine_connect: () => "v1" }, view: "tiles" });
    await card(page, "c1").waitFor();
    assert.equal(await card(page, "c1").getByTestId("card-connect").count(), 0);
    await card(page, "c1").focus();
    await page.keyboard.press("Enter");
    await page.getByTestId("computer-details").waitFor();
    assert.equal(native.calls("engine_connect").length, 0);
    await page.keyboard.press("Escape");
    await card(page, "c2").focus();
    await page.keyboard.press("Enter");
    const args = await native.waitForCall("engine_connect");
    assert.equal(args.address, "100000002");
    assert.equal(args.computer, "c2");
  });

  it("creates a group with a keyed icon and a trimmed name, refuses an empty one, and deletes a group", async () => {
    const { page, saves } = await openComputers(pages, [computer(1, { group_id: "g1" }), computer(2, { group_id: "g1a" })],
      { groups: GROUPS });
    await card(page, "c1").waitFor();
    await page.getByTestId("group-new").click();
    await page.getByTestId("group-save").click();
    await page.getByTestId("group-error").waitFor();
    await page.getByTestId("group-name").fill("  Lab  ");
    await page.locator('[data-icon="folder"]').focus();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowDown");
    await until(async () => (await page.locator('[data-icon="warehouse"][aria-checked=true]').count()) === 1, "the icon a row down");
    await page.getByTestId("group-save").click();
    await until(() => lastSaved(saves)?.groups.some((g) => g.name === "Lab" && g.icon === "warehouse"), "the new group saved");
    await page.getByText("Group created").waitFor();
    assert.equal(await page.getByTestId("group-name").inputValue(), "");
    await page.getByTestId("dialog-close").click();

    await page.locator('[data-testid=group-item][data-group-id="g1"]').getByTestId("group-menu").click();
    await page.getByTestId("group-menu-delete").click();
    await page.getByTestId("group-delete-confirm").click();
    await until(() => !lastSaved(saves).groups.some((g) => g.id === "g1"), "the group deleted");
    assert.equal(groupOf(saves, "c1"), null);
    assert.equal(lastSaved(saves).groups.find((g) => g.id === "g1a").parent_id, null);
    await page.getByText("Group deleted").waitFor();
  });

  it("moves the focused list row by pages and to the end, and connects it on Enter", async () => {
    const many = Array.from({ length: 100 }, (_, i) => computer(i + 1));
    const { page, native } = await openComputers(pages, many, { handlers: { engine_connect: () => "v1" }, view: "list" });
    const list = page.getByTestId("computers-list");
    await page.getByTestId("computer-row").first().waitFor();
    const visible = Math.floor((await list.evaluate((e) => e.clientHeight)) / 48);
    await page.getByTestId("sort").selectOption("name");
    await list.focus();
    const focused = () => page.evaluate(() => document.activeElement?.dataset?.index ?? null);
    await until(async () => (await focused()) === "0", "the first row focused");
    await page.keyboard.press("PageDown");
    await until(async () => (await focused()) === String(visible - 1), "a page down");
    await page.keyboard.press("End");
    await until(async () => (await focused()) === "99", "the last row");
    await page.keyboard.press("Enter");
    const args = await native.waitForCall("engine_connect");
    assert.equal(args.address, "100000100");
  });

  it("shows a paired computer's derived address with its ring, and the book's address when it cannot be derived", async () => {
    const at = new Date(Date.now() + 30_000).toISOString();
    const { page } = await openComputers(pages, [computer(1, { pair: { secret: "good", host_key: "k1" } }),
      computer(2, { pair: { secret: "bad", host_key: "k2" } })], { view: "tiles", handlers: {
      engine_pair_address: ({ secret }) => (secret === "good" ? { address: "555666777", rotates_at: at } : Promise.reject("bad secret")),
    } });
    await card(page, "c1").getByText("555 666 777").waitFor();
    assert.equal(await card(page, "c1").getByTestId("rotation-ring").getAttribute("aria-label"), "Paired address: it changes every minute");
    assert.equal(await card(page, "c2").getByTestId("card-address").textContent(), "100 000 002");
    await card(page, "c1").getByTestId("card-menu").click();
    await page.getByTestId("menu-details").waitFor();
    assert.equal(await page.getByTestId("menu-copy").count(), 0);
  });

  it("adds a computer into the chosen group with Ctrl+N, edits it, and keeps the tab in the route", async () => {
    const { page, saves } = await openComputers(pages, [computer(1)], { groups: GROUPS });
    await card(page, "c1").waitFor();
    await page.keyboard.press("Control+n");
    await page.getByTestId("add-address").fill("12 34 56 789");
    await page.getByTestId("add-name").fill("Lab PC");
    await page.getByTestId("add-group").selectOption("g2");
    await page.getByTestId("add-computer-save").click();
    await until(() => lastSaved(saves)?.computers.some((c) => c.address === "123456789" && c.name === "Lab PC" && c.group_id === "g2"), "the new computer");
    const added = lastSaved(saves).computers.find((c) => c.address === "123456789");
    await card(page, added.id).getByTestId("card-menu").click();
    await page.getByTestId("menu-edit").click();
    // The dialog is filled from the computer once it has opened; until then it may hold the add form's text.
    await until(async () => (await page.getByTestId("add-address").inputValue()) === "123 456 789", "the edited computer's address");
    await page.getByTestId("add-name").fill("Lab");
    await page.getByTestId("add-computer-save").click();
    await until(() => lastSaved(saves).computers.find((c) => c.id === added.id).name === "Lab", "the edit saved");

    await page.getByTestId("computers-tab-favorites").click();
    await until(async () => (await page.evaluate(() => location.hash)) === "#computers?tab=favorites", "the route");
    await page.getByText("No favourites yet").waitFor();
  });

  it("shows My computers on the overview, and the first-run cards without any", async () => {
    const mine = (i) => computer(i, { own_host: { account_id: "acc-1", host_key: `hk${i}` } });
    const { page } = await openComputers(pages, [...Array.from({ length: 10 }, (_, i) => mine(i + 1)), computer(50)]);
    await page.getByTestId("nav-home").click();
    await page.getByTestId("my-computers").waitFor();
    await until(async () => (await page.getByTestId("mine-item").count()) === 7, "seven of ten");
    assert.equal(await page.getByTestId("mine-all").textContent(), "Show all 10");
    await page.getByTestId("mine-add-tile").waitFor();
    await page.getByTestId("mine-all").click();
    await page.getByTestId("computers-page").waitFor();

    const empty = await openComputers(pages, [computer(1)]);
    await empty.page.getByTestId("nav-home").click();
    await empty.page.getByTestId("mine-empty").waitFor();
    await empty.page.getByTestId("mine-connect").click();
    await until(() => empty.page.evaluate(() => document.activeElement?.dataset?.testid === "connect-input"), "the connect box focused");
  });

  it("shows a first presence check on the card, and the time of an earlier answer when the newest check fails", async () => {
    const queries = [];
    const { page } = await openComputers(pages, [computer(1, { own_host: { account_id: "acc-1", host_key: "hk1" } })], {
      handlers: {
        presence_query: (a) => new Promise((resolve) => queries.push({ args: a, resolve })),
      },
    });
    await until(() => queries.length === 1, "the first presence query");
    assert.deepEqual(queries[0].args.computers.map((c) => c.id), ["c1"]);
    await card(page, "c1").locator('[data-chip="status.checking"]').waitFor();
    assert.equal(await page.getByTestId("presence").count(), 0);
    queries[0].resolve({ ok: true, items: [{ id: "c1", online: true, rtt_ms: 12 }] });
    await card(page, "c1").getByTestId("presence").waitFor();
    assert.equal(await card(page, "c1").locator('[data-chip="status.checking"]').count(), 0);

    // The overview asks again; that query fails, and the answer before it stays with its time.
    await page.getByTestId("nav-home").click();
    await page.getByTestId("my-computers").waitFor();
    await until(() => queries.length === 2, "the overview's presence query");
    assert.equal(await page.getByTestId("mine-cached").count(), 0);
    queries[1].resolve({ ok: false, error: "network" });
    await page.getByTestId("mine-cached").waitFor();
    assert.match(await page.getByTestId("mine-cached").textContent(), /^Status as of \d{1,2}:\d{2}/);
    await card(page, "c1").getByTestId("presence").waitFor();
  });
});
