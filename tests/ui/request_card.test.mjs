// The request window's page against the stand-in, on a virtual clock: the hold, the keyboard's
// second press, one answer per request, linked rights, the block view and revisions.
import { after, afterEach, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mounted, pageSuite } from "./standin.mjs";

const pages = pageSuite({ before, after, afterEach });
const T0 = new Date("2026-03-01T10:00:00Z");

function payload(revision, request = {}) {
  return {
    request: { req: "r1", viewer_name: "Ann", viewer_device: "ann-pc", viewer_address: "123456789", sas: "482913",
      requested_perms: ["input"], linked_perms: [], account_age_days: 400, first_contact: false,
      in_address_book: true, complaints: false, temporary: false, is_agent: false, timeout_s: 60,
      awaiting_show: false, window_revision: String(revision), ...request },
    rotating: true, queued: 0, window_revision: String(revision), received_at: T0.getTime(),
    deadline_at: T0.getTime() + 60_000,
  };
}

async function openCard(first, handlers = {}) {
  const opened = await pages.open({ label: "incoming", languages: ["en-US"], pausedAt: T0,
    handlers: { incoming_window_ready: () => first, ...handlers } });
  await mounted(opened.page, "request-card");
  return opened;
}

const answers = (native) => native.calls("engine_answer");

describe("the request card", () => {
  it("answers a held Accept only after 1.2 s, and the keyboard's second press", async () => {
    const { page, native } = await openCard(payload(1, { viewer_name: null }));
    assert.match(await page.getByTestId("requester-name").textContent(), /^Account not verified/);
    await page.getByTestId("scam").waitFor();
    const accept = page.getByTestId("accept");
    await accept.hover();
    await page.mouse.down();
    await page.clock.runFor(1000);
    await page.mouse.up();
    await page.clock.runFor(1000);
    assert.equal(answers(native).length, 0);
    assert.equal(await page.getByTestId("hold-hint").textContent(), "Hold “Accept” for a second");
    await page.mouse.down();
    await page.clock.runFor(1200);
    await native.waitForCall("engine_answer");
    await page.mouse.up();
    assert.deepEqual(answers(native), [{ req: "r1", accept: true, perms: ["view", "input"], remember: true }]);

    // Keyboard: the first Enter asks for another press within 3 s.
    await native.emit("incoming://data", payload(2, { req: "r2", viewer_name: null }));
    await page.getByTestId("accept").focus();
    await page.keyboard.press("Enter");
    assert.equal(await page.getByTestId("hold-hint").textContent(), "Press again to accept");
    await page.clock.runFor(3001);
    await page.keyboard.press("Enter");
    assert.equal(answers(native).length, 1);
    await page.keyboard.press("Enter");
    await native.waitForCall("engine_answer", (a) => a.req === "r2");
  });

  it("sends one answer for a double Accept, and links clipboard with files", async () => {
    let release;
    const { page, native } = await openCard(
      payload(1, { requested_perms: ["input"], linked_perms: [["clipboard", "files"]] }),
      { engine_answer: () => new Promise((r) => (release = r)) });
    await page.getByTestId("rights-toggle").click();
    assert.equal(await page.getByTestId("right-files").count(), 0);
    assert.equal(await page.getByTestId("right-input").isChecked(), true);
    assert.equal(await page.getByTestId("right-view").isDisabled(), true);
    await page.getByText("Files and clipboard").click();
    assert.match(await page.getByTestId("rights-toggle").textContent(), /screen, control, clipboard, and files/);
    await page.getByTestId("accept").click();
    await page.getByTestId("accept").click({ force: true });
    release(null);
    await native.waitForCall("engine_answer");
    assert.deepEqual(answers(native),
      [{ req: "r1", accept: true, perms: ["view", "input", "clipboard", "files"], remember: true }]);
  });

  it("declines a temporary request from its block view without a block, or with a report", async () => {
    const { page, native } = await openCard(payload(1, { temporary: true, viewer_name: "Helper" }));
    assert.equal(await page.getByTestId("remember").count(), 0);
    await page.getByTestId("unknown").click();
    await page.getByText("Decline Helper?").waitFor();
    await page.getByTestId("block-decline").click();
    await native.waitForCall("engine_answer");
    assert.deepEqual(answers(native)[0], { req: "r1", accept: false, perms: [] });
    await native.emit("incoming://data", payload(2, { req: "r2", temporary: true }));
    await page.getByTestId("unknown").click();
    await page.getByTestId("role-bank").click();
    await page.getByTestId("block-report").click();
    await native.waitForCall("engine_answer", (a) => a.req === "r2");
    assert.deepEqual(answers(native)[1],
      { req: "r2", accept: false, perms: [], block: { report: true, claimed: "bank" } });
  });

  it("keeps the newer revision, by number", async () => {
    const { page, native } = await openCard(payload(7));
    await native.waitForCall("incoming_window_present", (a) => a.windowRevision === "7");
    await native.emit("incoming://data", payload(5, { req: "old", viewer_name: "Old" }));
    await native.emit("incoming://data", payload(9, { req: "r9", viewer_name: "Nine" }));
    await page.getByText("Nine").waitFor();
    await native.emit("incoming://data", payload(10, { req: "r10", viewer_name: "Ten" }));
    await page.getByText("Ten").waitFor();
    await native.emit("incoming://data", payload(9, { req: "r9", viewer_name: "Nine" }));
    assert.equal(await page.getByText("Nine").count(), 0);
    assert.deepEqual(native.calls("incoming_window_present").map((a) => a.windowRevision), ["7", "9", "10"]);
    const height = native.calls("incoming_resize").at(-1).height;
    const card = await page.getByTestId("request-card").boundingBox();
    assert.equal(height, Math.ceil(card.height) + 32);
  });
});

describe("the request window's click region", () => {
  it("sends a burst of changes once, one call at a time, and again only when changed or shown", async () => {
    const held = [];
    const { page, native } = await openCard(payload(1), {
      incoming_input_region: () => new Promise((resolve) => held.push(resolve)),
    });
    const widths = () => native.calls("incoming_input_region").map((a) => a.rectangles[0][2]);
    const setWidth = (list) => page.evaluate((all) => {
      const card = document.querySelector("[data-testid=request-card]");
      for (const w of all) card.style.width = `${w}px`;
    }, list);
    // The clock runs a frame at a time until `count` calls went out.
    const until = async (count) => {
      for (let i = 0; i < 40 && widths().length < count; i++) await page.clock.runFor(16);
      assert.equal(widths().length, count);
    };
    await until(1);
    // Changes while a call is out wait for its answer, and then go as one call of the last.
    await setWidth([300, 310, 320]);
    await page.clock.runFor(200);
    assert.equal(widths().length, 1);
    held.shift()(null);
    await until(2);
    await setWidth([330, 340]);
    await page.clock.runFor(200);
    held.shift()(null);
    await until(3);
    held.shift()(null);
    // The same rectangle again sends nothing; a showing of the window sends it anyway.
    await setWidth([345, 340]);
    await page.setViewportSize({ width: 600, height: 700 });
    await page.clock.runFor(200);
    assert.equal(widths().length, 3);
    await native.emit("control://visible");
    await until(4);
    assert.deepEqual(widths().slice(1), [320, 340, 340]);
  });

  it("stops after four failed calls, logs the failure and ends no session", async () => {
    const { page, native } = await openCard(payload(1), {
      incoming_input_region: () => {
        throw "window-gone";
      },
    });
    for (let i = 0; i < 20 && native.calls("incoming_input_region").length < 4; i++) await page.clock.runFor(16);
    assert.equal(native.calls("incoming_input_region").length, 4);
    // Later chances to report, forced ones among them, send nothing more.
    await native.emit("control://visible");
    await page.setViewportSize({ width: 500, height: 700 });
    await page.clock.runFor(1000);
    assert.equal(native.calls("incoming_input_region").length, 4);
    assert.deepEqual(native.calls("debug_log").map((a) => a.message).filter((m) => m.includes("region")),
      ["the request window's input region failed: window-gone"]);
    assert.equal(native.calls("engine_end_session").length, 0);
  });
});

describe("a declined request's report", () => {
  const blocked = (reported) => ({ entries: [{ id: "b1", account: "Ann", device: "ann-pc", since: T0.toISOString(), reported }] });
  const kinds = (page) => page.evaluate(() =>
    JSON.parse(localStorage.getItem("brellix.history.security") ?? "[]").map((e) => e.kind));

  it("is written as sent only once the block list shows it reported", async () => {
    const { page, native } = await openCard(payload(1), { engine_answer: () => null });
    await page.getByTestId("unknown").click();
    await page.getByTestId("block-report").click();
    await native.waitForCall("engine_answer");
    await page.clock.runFor(100);
    assert.deepEqual(await kinds(page), ["viewer_blocked"]);
    await native.emit("engine-blocked", blocked(false));
    await page.clock.runFor(100);
    assert.deepEqual(await kinds(page), ["viewer_blocked"], "a failed report is no report");
    await native.emit("engine-blocked", blocked(true));
    await page.clock.runFor(100);
    assert.deepEqual(await kinds(page), ["report_sent", "viewer_blocked"]);
  });
});

describe("the main window's request dialog", () => {
  // The page's document as hidden or shown, focused or not, and the event that says so.
  const setDocument = (page, { visible, focused }) => page.evaluate(({ visible, focused }) => {
    Object.defineProperty(document, "visibilityState", { value: visible ? "visible" : "hidden", configurable: true });
    Object.defineProperty(document, "hasFocus", { value: () => focused, configurable: true });
  }, { visible, focused });

  it("reports the card on screen once, only while the page is visible and focused", async () => {
    const { page, native } = await pages.open({ languages: ["en-US"], pausedAt: T0,
      handlers: { engine_config: () => ({ host: true, viewer: true }), incoming_request_presented: () => null } });
    await mounted(page, "home");
    await native.waitForCall("engine_config");
    await setDocument(page, { visible: false, focused: false });
    const { request } = payload(3, { awaiting_show: true });
    await native.emit("engine-incoming", { type: "incoming", request });
    await page.getByTestId("incoming-dialog").waitFor();
    await page.clock.runFor(1000);
    assert.equal(native.calls("incoming_request_presented").length, 0);

    await setDocument(page, { visible: true, focused: false });
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await page.clock.runFor(100);
    assert.equal(native.calls("incoming_request_presented").length, 0, "not while another window has the focus");

    await setDocument(page, { visible: true, focused: true });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.clock.runFor(100);
    assert.deepEqual(native.calls("incoming_request_presented"), [{ req: "r1", windowRevision: "3" }]);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await page.clock.runFor(100);
    assert.equal(native.calls("incoming_request_presented").length, 1);
  });

  it("tells a helper's report as sent only once the block list shows it reported", async () => {
    const { page, native } = await pages.open({ languages: ["en-US"], pausedAt: T0,
      handlers: { engine_config: () => ({ host: true, viewer: true }), engine_answer: () => null } });
    await mounted(page, "home");
    const { request } = payload(4, { temporary: true, viewer_name: "Helper" });
    await native.emit("engine-incoming", { type: "incoming", request });
    await page.getByTestId("unknown").click();
    await page.getByTestId("block-report").click();
    await native.waitForCall("engine_answer");
    await page.getByTestId("toast").getByText("Request declined").waitFor();
    const reported = (value) => ({ entries: [{ id: "b1", account: "Helper", device: "ann-pc", since: T0.toISOString(), reported: value }] });
    await native.emit("engine-blocked", reported(false));
    await page.clock.runFor(100);
    assert.equal(await page.getByText("Report sent").count(), 0);
    await native.emit("engine-blocked", reported(true));
    await page.getByTestId("toast").getByText("Report sent").waitFor();
  });
});
