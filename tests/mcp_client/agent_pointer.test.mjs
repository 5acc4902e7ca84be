// Pointer actions of "act" on a real session: the agent rig with halvane-testdesk (--motion) on a
// 1920x1080 screen under openbox, which prints every button, key and pointer move it gets, so each
// case reads what reached the remote desktop. The first look is 1366x768: a screenshot point
// (x, y) is the host's (x × 1920 / 1366, y × 1080 / 768), rounded.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { start, waitUntil } from "../app/rig.mjs";
import { startAgentRig } from "./agent_rig.mjs";

let rig;

before(async () => {
  rig = await startAgentRig({
    desktop: "testdesk",
    desktopArgs: ["--motion"],
    hosts: [{ key: "office", name: "Office", agents: true }],
  });
});
after(async () => {
  await rig?.stop();
});

const act = (actions, screenshot = "never") =>
  rig.client.callTool({ name: "act", arguments: { session: rig.session, actions, screenshot } });

// The host point of a screenshot point.
const host = ([x, y]) => [Math.round((x * 1920) / 1366), Math.round((y * 1080) / 768)];

// The desktop's lines from `from` on that say what a button or key did ("button-press 1 960 540",
// "key-press Shift_L U+0000"), without the pointer moves.
const inputs = (from) => rig.desktop.all().slice(from).filter((l) => /^(button|key)-/.test(l));
const motions = (from) => rig.desktop.all().slice(from).filter((l) => l.startsWith("motion "));

// A line "WHAT ... X Y" lies within a pixel of the point.
function near(line, [x, y]) {
  const [lx, ly] = line.split(" ").slice(-2).map(Number);
  assert.ok(Math.abs(lx - x) <= 1 && Math.abs(ly - y) <= 1, `${line} is not at ${x} ${y}`);
}

// Waits until `n` lines from `from` on match `re`; answers them.
const lines = (re, n, from) => waitUntil(`${n} desktop lines ${re}`, () => {
  const found = rig.desktop.all().slice(from).filter((l) => re.test(l));
  return found.length >= n && found;
});

function ok(r, i = 0) {
  const result = r.structuredContent?.results?.[i];
  assert.equal(result?.ok, true, JSON.stringify(r));
  return result;
}

test("the first look is 1366x768 and a left click at its middle presses and releases at 960 540", async () => {
  assert.deepEqual(rig.opened.structuredContent.screen, { width: 1920, height: 1080 });
  assert.match(rig.opened.content[0].text, /1366x768 of 1920x1080/);
  const from = rig.desktop.mark();
  ok(await act([{ action: "left_click", coordinate: [683, 384] }]));
  const [press, release] = await lines(/^button-(press|release) /, 2, from);
  assert.match(press, /^button-press 1 /);
  near(press, [960, 540]);
  assert.match(release, /^button-release 1 /);
  near(release, [960, 540]);
});

test("right, middle, double and triple clicks send their button their number of times", async () => {
  const at = [400, 300];
  for (const [action, button, count] of [
    ["right_click", 3, 1], ["middle_click", 2, 1], ["double_click", 1, 2], ["triple_click", 1, 3]]) {
    const from = rig.desktop.mark();
    ok(await act([{ action, coordinate: at }]));
    const got = await lines(/^button-/, 2 * count, from);
    const want = Array.from({ length: count }, () => [`button-press ${button}`, `button-release ${button}`]).flat();
    assert.deepEqual(got.map((l) => l.split(" ").slice(0, 2).join(" ")), want, action);
    for (const l of got) near(l, host(at));
  }
});

test("a click with text shift is wrapped in Shift_L", async () => {
  const from = rig.desktop.mark();
  ok(await act([{ action: "left_click", coordinate: [500, 500], text: "shift" }]));
  await lines(/^key-release Shift_L /, 1, from);
  assert.deepEqual(inputs(from).map((l) => l.split(" ").slice(0, 2).join(" ")),
    ["key-press Shift_L", "button-press 1", "button-release 1", "key-release Shift_L"]);
});

test("a drag presses at its start, moves there in eight steps and releases at its end", async () => {
  const a = [100, 100], b = [500, 300];
  const from = rig.desktop.mark();
  ok(await act([{ action: "left_click_drag", start_coordinate: a, coordinate: b }]));
  await lines(/^button-release 1 /, 1, from);
  const all = rig.desktop.all().slice(from).filter((l) => /^(motion|button-)/.test(l));
  const press = all.findIndex((l) => l.startsWith("button-press 1 "));
  const release = all.findIndex((l) => l.startsWith("button-release 1 "));
  assert.ok(press >= 0 && release > press, all.join("\n"));
  near(all[press], host(a));
  // The host moves the pointer to each button event's point too: a release where the pointer
  // already is repeats the last position, which is no step.
  const moved = all.slice(press + 1, release);
  assert.ok(moved.every((l) => l.startsWith("motion ")), moved.join("\n"));
  const steps = moved.filter((l, i) => l !== moved[i - 1]);
  assert.equal(steps.length, 8, moved.join("\n"));
  near(steps[7], host(b));
  near(all[release], host(b));
});

test("scrolling down 3 is three presses of button 5, right 2 two of button 7", async () => {
  for (const [direction, amount, button] of [["down", 3, 5], ["right", 2, 7]]) {
    const from = rig.desktop.mark();
    ok(await act([{ action: "scroll", coordinate: [683, 384], scroll_direction: direction, scroll_amount: amount }]));
    const presses = await lines(/^button-press /, amount, from);
    await lines(/^button-release /, amount, from);
    assert.deepEqual(presses.map((l) => l.split(" ")[1]), Array(amount).fill(String(button)), direction);
  }
});

test("mouse_move and left_mouse_down hold the button, left_mouse_up in the next call lets it go", async () => {
  const at = [300, 200];
  const from = rig.desktop.mark();
  ok(await act([{ action: "mouse_move", coordinate: at }, { action: "left_mouse_down" }]), 1);
  const [press] = await lines(/^button-press 1 /, 1, from);
  near(press, host(at));
  near((await lines(/^motion /, 1, from))[0], host(at));
  assert.deepEqual(inputs(from).filter((l) => l.startsWith("button-release")), []);
  ok(await act([{ action: "left_mouse_up" }]));
  const [release] = await lines(/^button-release 1 /, 1, from);
  near(release, host(at));
});

// The first click of a batch learns the band only when the screen moved since the last
// thumbnail, which a band that repeats every eight frames may hide; once learnt (or after a settle
// that ran to its cap), the band is left out for the rest of the batch.
test("the moving band is learnt and left out: the next click of the batch settles within a second", async () => {
  const r = await act([{ action: "left_click", coordinate: [683, 600] }, { action: "left_click", coordinate: [683, 600] }]);
  ok(r, 0);
  const second = ok(r, 1);
  assert.ok(second.settled_ms < 1000, JSON.stringify(r));
  assert.equal(second.still_changing, undefined, JSON.stringify(r));
});

test("on a desktop that moves everywhere a click ends still changing at the 3 s cap", async () => {
  const busy = start(process.env.HALVANE_TESTDESK, ["--display", rig.display, "--busy"], { env: rig.env });
  try {
    await busy.line(/^ready /, 20_000);
    const r = ok(await act([{ action: "left_click", coordinate: [683, 384] }]));
    assert.equal(r.changed, true, JSON.stringify(r));
    assert.equal(r.still_changing, true, JSON.stringify(r));
    assert.ok(r.settled_ms >= 2900 && r.settled_ms < 3500, JSON.stringify(r));
    await busy.line(/^button-release 1 /);
  } finally {
    busy.kill();
    await busy.exited;
  }
});

// Last: the person takes over, which leaves the session paused.
test("a button held when the person takes over is released by the next batch, which answers paused_by_human", async () => {
  const from = rig.desktop.mark();
  const hostFrom = rig.hosts.office.mark();
  ok(await act([{ action: "mouse_move", coordinate: [600, 400] }, { action: "left_mouse_down" }]), 1);
  await lines(/^button-press 1 /, 1, from);
  await rig.page.call("mcp_take_control", { session: rig.session });
  // The host hears that no agent drives any more.
  await rig.hosts.office.line(/^control agent\s*$/, { from: hostFrom });
  assert.deepEqual(inputs(from).filter((l) => l.startsWith("button-release")), []);

  const r = await act([{ action: "left_click", coordinate: [683, 384] }]);
  assert.equal(r.structuredContent.results[0].code, "paused_by_human", JSON.stringify(r));
  const [release] = await lines(/^button-release 1 /, 1, from);
  near(release, host([600, 400]));
  assert.deepEqual(inputs(from).filter((l) => l.startsWith("button-press")).length, 1);
});
