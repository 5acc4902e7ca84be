// Connecting from the home page against a scripted native side: the connect box, the attempt's
// tries and password prompt, the steps display's timing, failures, the session tab with its
// screen, surface and overlays, and the host's control values that the page must check.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { pageSuite } from "./standin.mjs";
import { openHome as openScripted, progress, until } from "./viewer_script.mjs";

const pages = pageSuite({ before, after, afterEach });
const openHome = (options) => openScripted(pages, options);

describe("the connect box", () => {
  it("groups typed digits, asks for the password, marks a wrong one, and opens the session", async () => {
    const { page, native, tries } = await openHome();
    const box = page.getByTestId("connect-input");
    await box.pressSequentially("1234");
    await until(page, async () => (await box.inputValue()) === "123 4");
    await box.press("ArrowLeft");
    await box.press("ArrowLeft");
    await box.pressSequentially("9");
    await until(page, async () => (await box.inputValue()) === "123 94");
    assert.equal(await box.evaluate((e) => e.selectionStart), 5);
    await box.fill("");
    await box.pressSequentially("123456789");
    await until(page, async () => (await box.inputValue()) === "123 456 789");
    await box.press("Enter");
    await until(page, () => tries.length === 1);
    assert.equal(tries[0].args.address, "123456789");
    assert.equal(tries[0].args.password, null);
    await tries[0].send(progress("resolving"));
    await tries[0].send(progress("auth", { detail: { auth: "required" } }));
    await page.getByTestId("password-input").waitFor();
    assert.deepEqual(native.calls("engine_close"), [{ id: "v1" }]);

    await page.getByTestId("password-input").fill("Abcd efgh");
    await page.getByTestId("password-connect").click();
    await until(page, () => tries.length === 2);
    assert.equal(tries[1].args.password, "abcdefgh");
    await tries[1].send(progress("auth", { detail: { auth: "wrong" } }));
    await page.getByTestId("password-wrong").waitFor();

    await page.getByTestId("password-input").fill("right one");
    await page.getByTestId("password-connect").click();
    await until(page, () => tries.length === 3);
    await tries[2].send(progress("resolving")); // a password try's: not shown again
    await tries[2].send(progress("connected", { path: "direct", detail: { session_id: "v3" } }));
    const screen = page.getByTestId("viewer-screen");
    await screen.waitFor();
    assert.equal(await screen.getAttribute("data-session-id"), "v3");
    const surface = await native.waitForCall("engine_surface", (a) => a.id === "v3" && a.rect);
    assert.ok(surface.rect.width > 0 && surface.rect.height > 0);
    assert.equal(surface.rect.radii.length, 4);

    await page.getByTestId("viewer-end").click();
    await until(page, async () => (await page.getByTestId("viewer-screen").count()) === 0);
    await native.waitForCall("engine_close", (a) => a.id === "v3");
    await native.waitForCall("engine_surface", (a) => a.id === "v3" && a.rect === null);
  });

  it("shows a quick failure at once and never a quick success", async () => {
    const { page, tries } = await openHome();
    const box = page.getByTestId("connect-input");
    await box.fill("123456789");
    await box.press("Enter");
    await until(page, () => tries.length === 1);
    await tries[0].send(progress("connected", { detail: { session_id: "v1" } }));
    await page.getByTestId("viewer-screen").waitFor();
    await page.clock.runFor(1000);
    assert.equal(await page.getByTestId("steps").count(), 0);

    await page.getByTestId("tab-home").click();
    await page.getByTestId("connect-input").fill("223456789");
    await page.getByTestId("connect-input").press("Enter");
    await until(page, () => tries.length === 2);
    await tries[1].send(progress("failed", { detail: { reason: "offline" } }));
    await page.getByTestId("steps-failure").waitFor();
    assert.equal(await page.getByTestId("steps-failure").textContent(), "223 456 789 is offline");
  });

  it("reads busy answers with and without a device, and activates a target that is open", async () => {
    const answers = ["busy:", "busy:Laptop"];
    const { page, tries } = await openHome({ connect: (args, n) => (n <= 2 ? Promise.reject(answers[n - 1]) : `v${n}`) });
    const box = page.getByTestId("connect-input");
    for (const want of ["The computer is busy", "The computer is in use by Laptop"]) {
      await page.getByTestId("connect-input").fill("123456789");
      await page.getByTestId("connect-input").press("Enter");
      await page.getByTestId("steps-failure").waitFor();
      assert.equal(await page.getByTestId("steps-failure").textContent(), want);
      await page.getByTestId("steps-dismiss").click();
      await box.waitFor();
    }
    await box.fill("123456789");
    await box.press("Enter");
    await until(page, () => tries.length === 3);
    await tries[2].send(progress("connected", { detail: { session_id: "v3" } }));
    await page.getByTestId("viewer-screen").waitFor();
    await page.getByTestId("tab-home").click();
    await page.getByTestId("connect-input").fill("123 456 789");
    await page.getByTestId("connect-input").press("Enter");
    await page.getByTestId("viewer-screen").waitFor();
    await page.clock.runFor(500);
    assert.equal(tries.length, 3);
  });
});

describe("the session screen", () => {
  it("sends overlays once per change and sets only a checked cursor", async () => {
    const { page, native, tries } = await openHome();
    await page.getByTestId("connect-input").fill("123456789");
    await page.getByTestId("connect-input").press("Enter");
    await until(page, () => tries.length === 1);
    await tries[0].send(progress("connected", { detail: { session_id: "v1" } }));
    await page.getByTestId("viewer-screen").waitFor();
    await page.clock.runFor(1000);
    const before = native.calls("engine_overlays").length;
    await page.getByTestId("viewer-quality").click();
    await page.getByTestId("viewer-stats").waitFor();
    await page.clock.runFor(1000);
    const withStats = native.calls("engine_overlays").slice(before);
    assert.equal(withStats.length, 1, JSON.stringify(native.calls("engine_overlays")));
    // The connected notice floats over the picture too.
    assert.equal(withStats[0].holes.length, native.calls("engine_overlays")[before - 1].holes.length + 1);
    assert.equal(withStats[0].dim, false);

    const cursor = () => page.getByTestId("viewer-screen").evaluate((e) => e.style.cursor);
    const png = "data:image/png;base64,iVBORw0KGgo=";
    await native.emit("engine-session-control", { id: "v1", key: "cursor", value: `3 4 ${png}` });
    await until(page, async () => (await cursor()).includes("iVBORw0KGgo="));
    await native.emit("engine-session-control", { id: "v1", key: "cursor", value: `3 4 ${png}"), url(http://x/` });
    await until(page, async () => (await cursor()) === "");
  });
});
