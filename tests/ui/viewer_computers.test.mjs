// The Computers page over a scripted address book: the list view renders only the rows near the
// visible part, a deleted computer comes back at its place, a busy computer cannot be connected
// from its card, a card's failed connect shows on the card and not in the connect box, and a
// session with a computer an agent works on carries the agent's name.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";
import { computer, openComputers as openWith } from "./computers_script.mjs";
import { progress, viewer } from "./viewer_script.mjs";

const pages = pageSuite({ before, after, afterEach });
const openComputers = (computers, handlers = {}) => openWith(pages, computers, { handlers });

describe("the computers page", () => {
  it("renders at most the visible rows and sixteen more of 2,000 in the list view", async () => {
    const many = Array.from({ length: 2000 }, (_, i) => computer(i + 1));
    const { page } = await openComputers(many);
    await page.getByTestId("computer-card").first().waitFor();
    await page.getByTestId("view-list").click();
    const list = page.getByTestId("computers-list");
    await page.getByTestId("computer-row").first().waitFor();
    const visible = Math.ceil((await list.evaluate((e) => e.clientHeight)) / 48);
    assert.ok((await page.getByTestId("computer-row").count()) <= visible + 16);
    await list.evaluate((e) => (e.scrollTop = 48 * 1000));
    await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=computer-row]")]
      .some((r) => r.textContent.includes("Computer 1001") || r.textContent.includes("Computer 0999")));
    assert.ok((await page.getByTestId("computer-row").count()) <= visible + 16);
  });

  it("puts a deleted computer back at its place and keeps a busy one from connecting", async () => {
    const { page, saves } = await openComputers([computer(1), computer(2, { presence: "busy", busy_with: "Laptop" }), computer(3)]);
    const ids = () => page.getByTestId("computer-card").evaluateAll((cards) => cards.map((c) => c.dataset.computerId));
    await page.getByTestId("computer-card").nth(2).waitFor();
    const order = await ids();
    const busy = page.locator('[data-computer-id="c2"]');
    assert.equal(await busy.getByTestId("card-connect").count(), 0);

    await page.locator('[data-computer-id="c1"]').getByTestId("card-menu").click();
    await page.getByTestId("card-delete").click();
    await page.waitForFunction(() => !document.querySelector('[data-computer-id="c1"]'));
    await page.getByRole("button", { name: "Restore" }).click();
    await page.locator('[data-computer-id="c1"]').waitFor();
    assert.deepEqual(await ids(), order);
    assert.deepEqual(saves.at(-1).computers.map((c) => c.id), ["c1", "c2", "c3"]);
  });

  it("shows a card's failed connect on the card, not in the connect box", async () => {
    const { page } = await openComputers([computer(1)], { engine_connect: () => Promise.reject("busy:Desk") });
    await page.locator('[data-computer-id="c1"]').getByTestId("card-connect").click();
    await page.getByTestId("card-failure").waitFor();
    assert.equal(await page.getByTestId("card-failure").textContent(), "The computer is in use by Desk");
    assert.equal(await page.getByTestId("steps").count(), 0);
    await page.getByTestId("nav-home").click();
    await page.getByTestId("connect-input").waitFor();
    assert.equal(await page.getByTestId("steps").count(), 0);
  });

  it("tries a saved password once without showing it, and prompts when the host says it is wrong", async () => {
    const tries = [];
    const { page, native } = await openComputers([computer(1, { password: "saved pass", access: "unattended" })], {
      engine_connect: (args) => {
        tries.push(args);
        return `v${tries.length}`;
      },
    });
    await page.locator('[data-computer-id="c1"]').getByTestId("card-connect").click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=password-input]").length === 0);
    for (let i = 0; i < 100 && tries.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(tries.length, 1);
    assert.equal(tries[0].password, "saved pass");
    assert.equal(tries[0].computer, "c1");
    assert.equal(await page.getByTestId("password-input").count(), 0);
    await native.channel(tries[0].onState.__channel__).send({ state: "auth", path: null, attempt: 1, t_mono_ms: 9,
      detail: { auth: "wrong" } });
    await page.getByTestId("password-wrong").waitFor();
    assert.equal(tries.length, 1);
  });

  it("names the agent in the session of a computer another device's agent is in", async () => {
    const { page, native } = await openComputers([computer(1)], {
      live_list: () => ({ ok: true, sessions: [{ computer_id: "c1", device_id: "d2", device_name: "Claude",
        platform: "linux", agent: true, since: "t", mine: false }] }),
    });
    const tries = viewer(native);
    await page.locator('[data-computer-id="c1"] [data-chip="card.agent"]').waitFor();
    await page.getByTestId("nav-home").click();
    await page.getByTestId("connect-input").fill("100000001");
    await page.getByTestId("connect-input").press("Enter");
    for (let i = 0; i < 100 && tries.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    await tries[0].send(progress("connected", { path: "direct", detail: { session_id: "v1" } }));
    await page.locator('[data-testid="viewer-screen"][data-session-id="v1"]').waitFor();
    await page.getByTestId("ai-banner").waitFor();
    assert.match(await page.getByTestId("ai-banner").textContent(), /Claude/);
  });
});
