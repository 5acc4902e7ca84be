// Where a click's change shows, on a real session: the agent rig with the GTK agent window
// (--still: no caret blink, animations or focus rings) on a 1920x1080 screen under openbox. The
// window prints where its check button and text view lie, and "toggled Wrap 0|1" as the button
// turns; the cases run in order, the button turning at each click on it. The host draws its pointer into the picture, so every click comes after a mouse_move to
// its point in a call of its own.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startAgentRig } from "./agent_rig.mjs";

let rig;
// Host pixels to those of the 1366x768 first look.
const sx = 1366 / 1920, sy = 768 / 1080;
const places = {};

before(async () => {
  rig = await startAgentRig({
    desktop: "agent_window",
    desktopArgs: ["--still"],
    hosts: [{ key: "office", name: "Office", agents: true }],
  });
  for (const l of rig.desktop.all()) {
    const m = /^place (\S+) (-?\d+) (-?\d+) (\d+) (\d+)$/.exec(l);
    if (m) places[m[1]] = { x: +m[2], y: +m[3], w: +m[4], h: +m[5] };
  }
});
after(async () => {
  await rig?.stop();
});

const act = (actions, screenshot = "never") =>
  rig.client.callTool({ name: "act", arguments: { session: rig.session, actions, screenshot } });

// A place's middle, and its box (ends exclusive), in screenshot pixels.
const middle = (p) => [Math.round((p.x + p.w / 2) * sx), Math.round((p.y + p.h / 2) * sy)];
const box = (p) => [Math.floor(p.x * sx), Math.floor(p.y * sy), Math.ceil((p.x + p.w) * sx), Math.ceil((p.y + p.h) * sy)];
const overlaps = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];

function ok(r, i = 0) {
  const result = r.structuredContent?.results?.[i];
  assert.equal(result?.ok, true, JSON.stringify(r));
  return result;
}

// Moves the pointer to `at`, then clicks there with `extra` fields: the click's call.
async function clickAt(at, extra = {}) {
  ok(await act([{ action: "mouse_move", coordinate: at }]));
  return act([{ action: "left_click", coordinate: at, ...extra }], extra.screenshot ?? "never");
}

test("the window says where its check button and text view are", () => {
  assert.ok(places.Wrap && places["text-view"], rig.desktop.all().join("\n"));
});

// First: the click moves the keyboard focus from the entry to the check button, which changes the
// entry's border too.
test("expect_change_in on the check button lands, and the button turns off", async () => {
  const from = rig.desktop.mark();
  const r = ok(await clickAt(middle(places.Wrap), { expect_change_in: box(places.Wrap) }));
  assert.equal(r.landed, true, JSON.stringify(r));
  await rig.desktop.line(/^toggled Wrap 0$/, { from });
});

// Now the focus stays where it is.
test("clicking the check button changes the screen around it and turns it on again", async () => {
  const from = rig.desktop.mark();
  const r = ok(await clickAt(middle(places.Wrap)));
  assert.equal(r.changed, true, JSON.stringify(r));
  assert.ok(Array.isArray(r.region) && overlaps(r.region, box(places.Wrap)), `${JSON.stringify(r)} ${JSON.stringify(places)}`);
  const tv = box(places["text-view"]);
  assert.ok(!overlaps(r.region, tv), `${JSON.stringify(r.region)} reaches the text view ${tv}`);
  await rig.desktop.line(/^toggled Wrap 1$/, { from });
});

test("clicking the window's background changes nothing, after waiting for a change", async () => {
  const tv = places["text-view"];
  const r = ok(await clickAt([Math.round((tv.x + 500) * sx), Math.round((tv.y + tv.h + 80) * sy)]));
  assert.equal(r.changed, false, JSON.stringify(r));
  assert.ok(r.settled_ms >= 400, JSON.stringify(r));
});

test("expect_change_in on the text view while the check button turns: unexpected_focus, the rest not run, a final screenshot", async () => {
  const at = middle(places.Wrap);
  ok(await act([{ action: "mouse_move", coordinate: at }]));
  const watched = box(places["text-view"]);
  const from = rig.desktop.mark();
  const r = await act([
    { action: "left_click", coordinate: at, expect_change_in: watched },
    { action: "left_click", coordinate: at },
  ], "auto");
  const [first, second] = r.structuredContent.results;
  assert.equal(first.code, "unexpected_focus", JSON.stringify(r));
  assert.ok(first.error.startsWith(`nothing changed inside expect_change_in [${watched.join(", ")}]`), first.error);
  const at2 = /the screen changed at \[(\d+), ?(\d+), ?(\d+), ?(\d+)\]/.exec(first.error);
  assert.ok(at2 && overlaps(at2.slice(1).map(Number), box(places.Wrap)), first.error);
  assert.equal(second.ok, false);
  assert.match(second.error, /^Not executed/);
  assert.ok(r.content.some((c) => c.type === "image"), JSON.stringify(r.content.map((c) => c.type)));
  await rig.desktop.line(/^toggled Wrap 0$/, { from });
  assert.equal(rig.desktop.all().slice(from).filter((l) => l.startsWith("toggled")).length, 1);
});
