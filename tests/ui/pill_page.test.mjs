// The session pill in its window and inline in the main window, on a virtual clock: when it
// unfolds and folds, its drag, its lease, its End, and the main page's controller.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { waitUntil } from "../app/rig.mjs";
import { mounted, pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const T0 = new Date("2026-03-01T10:00:00Z");
const DATA = { name: "Ann", device: "ann-laptop", since: "2026-03-01T09:58:55Z", control: true };

async function openPill(data = DATA, { handlers = {}, ...options } = {}) {
  const opened = await pages.open({ label: "pill", languages: ["en-US"], pausedAt: T0,
    globals: { __BRELLIX_PILL__: data },
    handlers: { pill_resize: ({ open }) => ({ anchor: open ? "centre" : "centre", width: open ? 540 : 76, dotInset: 16 }),
      ...handlers },
    ...options });
  await mounted(opened.page, "pill-dot");
  return opened;
}


const isOpen = async (page) => (await page.getByTestId("pill-details").count()) === 1;

// The dot's box once the pill's entrance has played: the entrance scales it up on the real clock,
// not the page's paused one, so a box read during it is smaller than the dot and a drag aimed from
// it leaves the dot.
async function dotBox(page) {
  await page.getByTestId("pill").evaluate((pill) => Promise.all(pill.getAnimations().map((a) => a.finished)));
  return page.getByTestId("pill-dot").boundingBox();
}

describe("the pill window", () => {
  it("unfolds after 160 ms, folds after 4,500 ms, and stays open under the pointer", async () => {
    const { page, native } = await openPill();
    await page.clock.runFor(158);
    assert.equal(await isOpen(page), false);
    await page.clock.runFor(3);
    await page.getByTestId("pill-details").waitFor();
    assert.deepEqual(native.calls("pill_resize")[0], { open: true });
    assert.equal(await page.getByTestId("pill-time").textContent(), "1:06");
    assert.equal(await page.getByTestId("pill-dot").getAttribute("aria-label"), "Ann is controlling this computer");
    await page.clock.runFor(4500 - 161 - 2);
    assert.equal(await isOpen(page), true);
    await page.clock.runFor(3);
    await page.getByTestId("pill-details").waitFor({ state: "detached" });
    await page.clock.runFor(600);
    await native.waitForCall("pill_resize", (a) => a.open === false);

    // Open again by a click; the pointer resting on it keeps it open.
    await page.getByTestId("pill-dot").click();
    await page.getByTestId("pill-details").waitFor();
    await page.clock.runFor(10_000);
    assert.equal(await isOpen(page), true);
    await page.mouse.move(1200, 700);
    await page.clock.runFor(1599);
    assert.equal(await isOpen(page), true);
    await page.clock.runFor(2);
    await page.getByTestId("pill-details").waitFor({ state: "detached" });
  });

  it("keeps the window's click region to the whole pill once its entrance has played", async () => {
    const { page, native } = await openPill(DATA, { handlers: { pill_input_region: () => null } });
    // The first region is measured while the entrance still scales the pill up.
    await page.clock.runFor(20);
    await native.waitForCall("pill_input_region");
    await page.getByTestId("pill").evaluate((pill) => (pill.getAnimations().length === 0 ? null
      : new Promise((resolve) => pill.addEventListener("animationend", resolve, { once: true }))));
    await page.clock.runFor(20);
    const [x, y, width, height, radius] = native.calls("pill_input_region").at(-1).rectangles[0];
    const box = await page.getByTestId("pill").boundingBox();
    assert.deepEqual([x, y, width, height, radius], [box.x, box.y, 44, 44, 22]);
  });

  it("drags the folded dot after more than 4 points, once per press, without unfolding", async () => {
    const { page, native } = await openPill();
    const box = await dotBox(page);
    const x = box.x + 22, y = box.y + 22;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 4, y);
    assert.equal(native.calls("plugin:window|start_dragging").length, 0);
    await page.mouse.move(x + 5, y);
    await page.mouse.move(x + 12, y + 3);
    await page.mouse.up();
    assert.equal(native.calls("plugin:window|start_dragging").length, 1);
    assert.equal(await isOpen(page), false);
    // A press that moves 4 points is a click.
    await page.mouse.down();
    await page.mouse.move(x + 16, y + 3);
    await page.mouse.up();
    await page.getByTestId("pill-details").waitFor();
    assert.equal(native.calls("plugin:window|start_dragging").length, 1);
  });

  it("takes the press after a drag whose release the page never saw: it unfolds, and End is sent", async () => {
    const { page, native } = await openPill();
    const box = await dotBox(page);
    const x = box.x + 22, y = box.y + 22;
    // The window manager has the pointer once the move begins: the page never sees the release.
    const swallow = (types) => page.evaluate((list) => {
      for (const type of list) addEventListener(type, (e) => e.stopImmediatePropagation(), { capture: true, once: true });
    }, types);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 12, y + 3);
    await native.waitForCall("plugin:window|start_dragging");
    await swallow(["pointerup", "mouseup", "click"]);
    await page.mouse.up();
    // The view still thinks the button is down, so it reads the next press as a chord: a mouse
    // down without a pointer down.
    await swallow(["pointerdown"]);
    await page.mouse.down();
    await page.mouse.up();
    await page.getByTestId("pill-details").waitFor();
    await page.getByTestId("pill-end").click();
    assert.deepEqual(await native.waitForCall("plugin:event|emit_to"),
      { target: "main", event: "pill://end", payload: null });
    assert.equal(native.calls("plugin:window|start_dragging").length, 1);
  });

  it("renews the lease of a remote-help pill and sends End to the main window", async () => {
    const { page, native } = await openPill({ ...DATA, assistanceId: "as-9", agent: "halvane-cli" });
    await native.waitForCall("assistance_indicator");
    await page.clock.runFor(4000);
    assert.deepEqual(native.calls("assistance_indicator"), [{ id: "as-9" }, { id: "as-9" }, { id: "as-9" }]);
    assert.equal(await page.getByTestId("pill-end").textContent(), "Stop the agent");
    assert.match(await page.getByTestId("pill-details").textContent(), /AI agent Halvane CLI is in control/);
    await page.getByTestId("pill-end").click();
    assert.deepEqual(await native.waitForCall("plugin:event|emit_to"),
      { target: "main", event: "pill://end", payload: null });
  });

  it("renews at once when it shows, with the id of the newest data, as a page loaded hidden is refused until then", async () => {
    const { native } = await openPill({ assistanceId: "as-1" });
    await native.waitForCall("assistance_indicator");
    // The page's clock stands still: no beat of the lease comes meanwhile.
    const renewals = (n) => waitUntil(`${n} renewals`, () => native.calls("assistance_indicator").length >= n, 10_000);
    await native.emit("control://visible");
    await renewals(2);
    await native.emit("pill://data", { ...DATA, assistanceId: "as-2" });
    await native.emit("control://visible");
    await renewals(4);
    assert.deepEqual(native.calls("assistance_indicator"), [{ id: "as-1" }, { id: "as-1" }, { id: "as-2" }, { id: "as-2" }]);
  });

  it("names an agent in control by its product, with its mark, for the person it works for", async () => {
    const cases = [
      { agent: "claude-code", title: "AI agent Claude Code is in control", brand: "claude-code", mark: "claude" },
      { agent: "Codex_cli", title: "AI agent Codex is in control", brand: "codex", mark: "openai" },
      { agent: "my-own-bot", title: "AI agent my-own-bot is in control", brand: "none", mark: "letter" },
    ];
    for (const c of cases) {
      const { page } = await openPill({ ...DATA, agent: c.agent });
      const mark = page.getByTestId("pill-agent").locator(".ai-brand-icon");
      assert.deepEqual([await mark.getAttribute("data-brand"), await mark.getAttribute("data-mark")],
        [c.brand, c.mark], c.agent);
      assert.equal(await page.getByTestId("pill-dot").getAttribute("aria-label"), c.title);
      await page.clock.runFor(200);
      await page.getByTestId("pill-details").waitFor();
      assert.equal(await page.locator(".pill-main").textContent(), c.title);
      assert.equal(await page.locator(".pill-second").textContent(), "for Ann");
      assert.equal(await page.getByTestId("pill-end").textContent(), "Stop the agent");
      // None of the plain session texts is left for an agent.
      assert.doesNotMatch(await page.getByTestId("pill-details").textContent(), /controlling|ann-laptop/);
    }
    // Without an agent the dot keeps its plain mark.
    const { page } = await openPill();
    assert.equal(await page.getByTestId("pill-agent").count(), 0);
  });

  it("keeps the pill for the same start and makes a new folded one for another", async () => {
    const { page, native } = await openPill({ name: "Bob", since: DATA.since });
    await page.clock.runFor(200);
    await page.getByTestId("pill-details").waitFor();
    await native.emit("pill://data", { name: "Bob", since: DATA.since, control: false });
    assert.equal(await isOpen(page), true);
    assert.equal(native.calls("assistance_indicator").length, 0);
    await native.emit("pill://data", { name: "Cy", since: "2026-03-01T10:00:00Z" });
    await page.getByTestId("pill-details").waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("pill-dot").getAttribute("aria-label"), "Cy is viewing the screen");
  });
});

describe("the main page's pill controller", () => {
  it("draws the pill inline when the window fails, and End ends the session", async () => {
    const { page, native } = await pages.open({ languages: ["en-US"], pausedAt: T0,
      handlers: {
        engine_config: () => ({ host: true, viewer: false }),
        show_session_pill: () => {
          throw "no window";
        },
      } });
    await mounted(page, "home");
    await native.waitForCall("engine_config");
    await native.emit("engine-host", { address: "1", session: { viewer_name: "Ann", viewer_device: "pc",
      since: DATA.since, perms: ["view", "input"] }, assistance_id: "as-1" });
    const shown = await native.waitForCall("show_session_pill");
    assert.deepEqual(JSON.parse(shown.payload),
      { name: "Ann", device: "pc", since: DATA.since, control: true, assistanceId: "as-1" });
    await page.getByTestId("pill-inline").waitFor();
    await page.clock.runFor(200);
    await page.getByTestId("pill-end").click();
    await native.waitForCall("engine_end_session");
    await page.getByTestId("toast").getByText("Session ended").waitFor();
    // The session is over: the pill goes.
    await native.emit("engine-host", { address: "1", assistance_id: "as-1" });
    assert.deepEqual(await native.waitForCall("hide_session_pill"), { assistanceId: "as-1" });
    await page.getByTestId("pill-inline").waitFor({ state: "detached" });
  });

  it("shows the window once per change and ends the session on pill://end", async () => {
    const { page, native } = await pages.open({ languages: ["en-US"],
      handlers: { engine_config: () => ({ host: true, viewer: false }), show_session_pill: () => null } });
    await native.waitForCall("engine_config");
    await page.evaluate(() => new Promise((r) => setTimeout(r)));
    const status = { session: { viewer_name: "Ann", since: DATA.since, perms: ["view"] } };
    await native.emit("engine-host", status);
    await native.emit("engine-host", status);
    await native.waitForCall("show_session_pill");
    assert.equal(native.calls("show_session_pill").length, 1);
    assert.equal(await page.getByTestId("pill-inline").count(), 0);
    await native.emit("pill://end");
    await native.waitForCall("engine_end_session");
  });
});
