// The session screen against a scripted native side: full-screen mode with its pill, the notices a
// session raises and how long they stay, the Ctrl+Alt+Del wait, dragging tabs, and the session
// history this computer keeps without a book.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";
import { openHome, progress, until } from "./viewer_script.mjs";
import { DRAW_JPEG, paddedJpeg } from "../app/jpeg.mjs";

const pages = pageSuite({ before, after, afterEach });

async function connectTo(page, tries, address) {
  const n = tries.length;
  await page.getByTestId("connect-input").fill(address);
  await page.getByTestId("connect-input").press("Enter");
  await until(page, () => tries.length === n + 1);
  const id = `v${n + 1}`;
  await tries[n].send(progress("connected", { path: "direct", detail: { session_id: id } }));
  await until(page, async () => (await page.locator(`[data-testid="viewer-screen"][data-session-id="${id}"]`).count()) === 1);
  return id;
}

const notice = (page, text) => page.getByTestId("toast").filter({ hasText: text });
const control = (native, id, key, value) => native.emit("engine-session-control", { id, key, value });

describe("full-screen mode", () => {
  it("swaps the toolbar for a pill that opens, folds, toggles, keeps a dragged place and ends with Escape", async () => {
    const { page, native, tries } = await openHome(pages);
    const id = await connectTo(page, tries, "123456789");
    await page.getByTestId("viewer-fullscreen").click();
    await native.waitForCall("plugin:window|set_fullscreen", (a) => a.value === true);
    const pill = page.getByTestId("fullscreen-pill");
    await pill.waitFor();
    assert.equal(await page.getByTestId("viewer-end").count(), 0);
    assert.equal(await page.getByTestId("tabs").count(), 0);
    await native.waitForCall("engine_surface", (a) => a.id === id && a.rect?.radii.every((r) => r === 0));

    const open = () => pill.getAttribute("data-open");
    assert.equal(await open(), "false");
    await page.clock.runFor(160);
    assert.equal(await open(), "true");
    await page.clock.runFor(4_400);
    assert.equal(await open(), "true");
    await page.clock.runFor(100);
    assert.equal(await open(), "false");
    await pill.click();
    assert.equal(await open(), "true");
    await page.getByTestId("fullscreen-pill-quality").click();
    assert.equal(await open(), "false");

    // A move under 4 px is a click; a longer one drags, and the place is kept inside the window.
    const box = await pill.boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 2, at.y + 1);
    await page.mouse.move(at.x - 5000, at.y + 200, { steps: 4 });
    await page.mouse.up();
    const moved = await pill.boundingBox();
    assert.equal(moved.x, 8);
    assert.equal(Math.round(moved.y), Math.round(box.y) + 200);
    const kept = JSON.parse(await page.evaluate(() => localStorage.getItem("brellix.fullscreen-pill")));
    assert.equal(kept.y, Math.round(box.y) + 200);
    assert.ok(kept.x > 0 && kept.x < 0.5);

    await page.keyboard.press("Escape");
    await page.getByTestId("viewer-end").waitFor();
    await native.waitForCall("plugin:window|set_fullscreen", (a) => a.value === false);

    // The pill comes back where it was left; ending the session from it leaves full screen.
    await page.getByTestId("viewer-fullscreen").click();
    await page.clock.runFor(200);
    assert.equal((await pill.boundingBox()).x, 8);
    const leaves = native.calls("plugin:window|set_fullscreen").length;
    await page.getByTestId("fullscreen-end").click();
    await until(page, async () => (await page.getByTestId("viewer-screen").count()) === 0);
    await until(page, () => native.calls("plugin:window|set_fullscreen").length > leaves);
    assert.equal(native.calls("plugin:window|set_fullscreen").at(-1).value, false);
  });
});

describe("a session's notices", () => {
  it("offers copied files for 15 s, shows a send only after 1.5 s and calls it stopped after 20 s", async () => {
    const { page, native, tries } = await openHome(pages);
    const id = await connectTo(page, tries, "123456789");
    const files = JSON.stringify({ items: [{ name: "report.pdf", kind: "file", size: 2500 }], offer: 3 });
    await control(native, id, "files", files);
    const copied = notice(page, "Files copied on 123 456 789");
    await copied.waitFor();
    assert.match(await copied.textContent(), /“report\.pdf” · 2\.5 kB\. .*file manager/);
    await copied.getByRole("button", { name: "Save" }).click();
    assert.deepEqual(await native.waitForCall("engine_files_save"), { id, offer: 3 });
    await control(native, id, "files", JSON.stringify({ items: [{ name: "a", kind: "folder" }, { name: "b", kind: "file", size: 1 }] }));
    await copied.waitFor();
    assert.doesNotMatch(await copied.textContent(), /kB|byte/);
    assert.match(await copied.textContent(), /“a” and 1 more/);
    await page.clock.runFor(14_900);
    assert.equal(await copied.count(), 1);
    await page.clock.runFor(200);
    assert.equal(await copied.count(), 0);

    const send = (got) => control(native, id, "transfer", JSON.stringify({ send: 1, copy: 4, kind: "drag", state: "run", got, total: 1000 }));
    await send(0);
    await page.clock.runFor(1_000);
    await send(400);
    assert.equal(await notice(page, "Sending files").count(), 0);
    await page.clock.runFor(500);
    await notice(page, "Sending files").waitFor();
    assert.match(await notice(page, "Sending files").textContent(), /40%/);
    await page.clock.runFor(20_000);
    await notice(page, "Sending stopped").waitFor();
    assert.equal(await notice(page, "Sending files").count(), 0);
  });

  it("keeps idle and elevated notices until they end, waits 5 s for Ctrl+Alt+Del, and closes them with the session", async () => {
    const { page, native, tries } = await openHome(pages);
    const id = await connectTo(page, tries, "123456789");
    await control(native, id, "idle", "600");
    await control(native, id, "elevated", "1 Installer");
    await page.clock.runFor(60_000);
    await notice(page, "The session is idle").waitFor();
    await notice(page, "“Installer”").waitFor();
    await control(native, id, "elevated", "0");
    await until(page, async () => (await notice(page, "“Installer”").count()) === 0);
    await notice(page, "The session is idle").getByRole("button", { name: "Continue" }).click();
    assert.deepEqual(await native.waitForCall("engine_control", (a) => a.key === "active"), { id, key: "active", value: "1" });

    await control(native, id, "os", "windows");
    await page.getByTestId("viewer-cad").click();
    await native.waitForCall("engine_control", (a) => a.key === "ctrl-alt-del");
    await page.clock.runFor(4_900);
    await control(native, id, "ctrl-alt-del", "sent");
    await notice(page, "Ctrl+Alt+Del sent").waitFor();
    await page.clock.runFor(1_000);
    assert.equal(await notice(page, "did not answer").count(), 0);
    await page.getByTestId("viewer-cad").click();
    await page.clock.runFor(5_000);
    await notice(page, "That computer did not answer").waitFor();

    await control(native, id, "idle", "30");
    await notice(page, "The session is idle").waitFor();
    await page.getByTestId("viewer-end").click();
    await until(page, async () => (await notice(page, "The session is idle").count()) === 0);
  });
});

describe("tabs and history", () => {
  it("reorders tabs by dragging, and keeps the ended sessions for the connect box without a book", async () => {
    const { page, tries } = await openHome(pages);
    const first = await connectTo(page, tries, "123456789");
    await page.getByTestId("tab-home").click();
    await page.clock.runFor(1_000);
    const second = await connectTo(page, tries, "223456789");
    const order = () => page.getByTestId("tab-session").evaluateAll((els) => els.map((e) => e.dataset.sessionId));
    assert.deepEqual(await order(), [first, second]);
    await page.locator(`[data-testid="tab-session"][data-session-id="${second}"]`)
      .dragTo(page.locator(`[data-testid="tab-session"][data-session-id="${first}"]`));
    await until(page, async () => JSON.stringify(await order()) === JSON.stringify([second, first]));
    assert.equal(await page.getByTestId("tabs-said").textContent(), "Tab moved to place 1");

    await page.clock.runFor(65_000);
    for (let n = 0; n < 2; n++) {
      await page.getByTestId("tab-session").first().click();
      await page.getByTestId("viewer-end").click();
      await page.clock.runFor(100);
    }
    const history = JSON.parse(await page.evaluate(() => localStorage.getItem("brellix.history.sessions")));
    assert.deepEqual(history.map((e) => [e.id, e.address]).sort(), [[first, "123456789"], [second, "223456789"]]);
    assert.ok(history.every((e) => e.duration_s >= 65), JSON.stringify(history));

    await page.getByTestId("connect-input").focus();
    const list = page.getByTestId("connect-suggestions");
    await list.waitFor();
    assert.match(await list.textContent(), /223 456 789.*123 456 789/);
  });
});

describe("the remote screens' pictures", () => {
  it("keeps 40 snapshots of 512 KiB redrawn small, so that the stored key stays bounded", async () => {
    const { page, native, tries } = await openHome(pages);
    // A real JPEG drawn by the browser, padded with comment segments to 512 KiB.
    const big = paddedJpeg(await page.evaluate(`(() => { ${DRAW_JPEG} })()`));
    assert.ok(big.length > 690_000);
    native.handle("engine_snapshot", () => big);

    const stored = () => page.evaluate(() => localStorage.getItem("brellix.history.desktops") ?? "{}");
    for (let i = 0; i < 41; i++) {
      const address = `5${String(i).padStart(8, "0")}`;
      await connectTo(page, tries, address);
      // Through the page: the notices of the earlier sessions pile up on the paused clock.
      await page.getByTestId("viewer-end").evaluate((e) => e.click());
      await until(page, async () => JSON.parse(await stored())[`address:${address}`] !== undefined);
    }
    const text = await stored();
    const kept = JSON.parse(text);
    assert.equal(Object.keys(kept).length, 40);
    assert.ok(!(`address:${"5".padEnd(9, "0")}` in kept), "the oldest went");
    assert.ok(`address:500000040` in kept, "the newest stays");
    assert.ok(text.length <= 1_500_000, `${text.length} characters`);
    assert.ok(Object.values(kept).every((p) => p.src.startsWith("data:image/jpeg;base64,") && p.src.length < 100_000));
  });
});
