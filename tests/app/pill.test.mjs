// The real program's session pill under openbox: centred 40 points from the top, kept above, on
// every desktop and unfocused, with "main" minimized while it shows and restored after; clicks
// outside its drawn region reach a recording window below while those inside reach its page; a
// margin pixel shows the window below; a drag of the folded dot moves it. All of it first without
// a compositor, then shown again, then shown again under xcompmgr. The first showing is hidden
// right after its last fold, so its window narrows while hidden: it comes back where the fold
// left it, with its dot to be pressed. Then the same place under GDK_SCALE=2.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { startRig, run, waitUntil } from "./rig.mjs";

const payload = JSON.stringify({ name: "Ann", device: "ann-pc", since: new Date().toISOString(), control: true });
// The folded pill's window is this many points wide.
const FOLDED = 76;
let rig;
let recorder;
// Where the last drag left the folded pill.
let left;
before(async () => {
  rig = await startRig();
  // A plain window under where the pill goes that prints every press it gets.
  recorder = spawn("xev", ["-geometry", "900x400+350+0", "-event", "button"],
    { env: { ...process.env, DISPLAY: rig.display }, stdio: ["ignore", "pipe", "inherit"] });
  recorder.out = "";
  recorder.stdout.on("data", (d) => (recorder.out += d));
});
after(async () => {
  recorder?.kill();
  if (rig) await rig.stop();
});

const x = (...a) => run(a[0], a.slice(1), { ...process.env, DISPLAY: rig.display });

const geometry = (xid) => rig.geometry(xid);
const pixel = (px, py) => rig.pixel(px, py);

const presses = () => (recorder.out.match(/ButtonPress event/g) ?? []).length;
const minimized = async () => (await rig.invoke("plugin:window|is_minimized")).value;

// The pill's window once shown: {xid, x, y, width, height}. Its picture is mostly transparent
// and may stay of one colour, so the window is looked for until it is there, not until it paints.
// A `fresh` pill (a program's first, or for another start) shows folded and unfolds 160 ms later,
// and is answered once it has: a fold waited for before that would be its first dot, still growing
// in its entrance. One shown again for the same start is the same pill, as it was left.
async function showPill(name, { fresh = false } = {}) {
  assert.deepEqual(await rig.invoke("show_session_pill", { payload }), { ok: true, value: null });
  const shot = await waitUntil("the pill's window", async () => {
    const s = await rig.xshot("pill", join(rig.dirs.shots, `${name}.png`), 0);
    return s.xid ? s : null;
  });
  if (fresh) await waitUntil("the pill to unfold", async () => (await expanded()) === "true");
  return { xid: shot.xid, ...(await geometry(shot.xid)) };
}

// The pill page's state, read through WebDriver in its own window.
const inPill = (script) => rig.inWindow("pill", script);
// The window's bounding shape as "WxH+X+Y", or null when it has none.
async function shapeOf(xid) {
  const r = await x("xwininfo", "-shape", "-id", String(parseInt(xid, 16)));
  return /Window shape extents:\s+(\S+)/.exec(r.stdout)?.[1] ?? null;
}

// Folded, its window narrowed back to the dot's (which follows the fold's animation), and its
// shape that of the dot the page now draws (which the page reports after the window narrowed).
// `drawnLast` says what the last look saw.
let drawnLast = "nothing yet";
async function narrow(xid, scale = 1) {
  const drawn = await inPill(
    "if (document.querySelector('[data-testid=\"pill-dot\"]')?.getAttribute('aria-expanded') !== 'false') return null;" +
    "const r = document.querySelector('[data-testid=\"pill\"]').getBoundingClientRect(), s = window.devicePixelRatio;" +
    "return [`${Math.round(r.width * s)}x${Math.round(r.height * s)}+${Math.round(r.x * s)}+${Math.round(r.y * s)}`," +
    " Math.round(window.innerWidth * s)];");
  if (!drawn) return null;
  const g = await geometry(xid);
  const shape = await shapeOf(xid);
  drawnLast = `the window at ${JSON.stringify(g)} shaped ${shape}, its page ${drawn[1]} wide drawing ${drawn[0]}`;
  // The page has laid out at the window's width too: until then it draws the dot where the wide
  // window had it, and presses aimed from its layout miss.
  if (g.width !== FOLDED * scale || drawn[1] !== g.width) return null;
  return shape === drawn[0] ? g : null;
}

// The dot's centre on the screen, from its place in the page of the window at `g`.
async function dotOnScreen(g) {
  const [left, top, width, height, scale] = await inPill(
    "const r = document.querySelector('[data-testid=\"pill-dot\"]').getBoundingClientRect();" +
    "return [r.x, r.y, r.width, r.height, window.devicePixelRatio];");
  return { cx: Math.round(g.x + (left + width / 2) * scale), cy: Math.round(g.y + (top + height / 2) * scale) };
}

const expanded = () => inPill("return document.querySelector('[data-testid=\"pill-dot\"]')?.getAttribute('aria-expanded')");

// The centre on the screen of the pill page's element `id`, or null while the page does not draw
// it or the window moved (it does as the pill unfolds) while it was measured.
async function heldOnScreen(xid, id) {
  const g = await geometry(xid);
  const at = await inPill(`const e = document.querySelector('[data-testid="${id}"]'); if (!e) return null;` +
    "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, window.devicePixelRatio];");
  if (!at || (await geometry(xid)).x !== g.x) return null;
  return { cx: Math.round(g.x + at[0] * at[2]), cy: Math.round(g.y + at[1] * at[2]) };
}

// `first`: the pill's first showing, before anything pressed it; `margin`: its margin pixel is
// compared with the window below; `hideAtFold`: hidden before the window narrows after the last
// fold. Answers the folded pill's window before its drag, and sets where the drag left it.
async function windowChecks(name, { first, margin, hideAtFold = false }) {
  // The recording window has the focus (pressed above the main window), which showing the pill
  // must not take.
  await rig.xdotool("mousemove", "--sync", "400", "20", "click", "1");
  const pill = await showPill(name, { fresh: first });
  await waitUntil("main to be minimized", minimized);
  const state = await x("xprop", "-id", pill.xid, "_NET_WM_STATE");
  assert.match(state.stdout, /_NET_WM_STATE_ABOVE/);
  // On every desktop: openbox says so by the window's desktop number rather than a state.
  const desktop = await x("xprop", "-id", pill.xid, "_NET_WM_DESKTOP");
  assert.ok(/_NET_WM_STATE_STICKY/.test(state.stdout) || /= 4294967295$/m.test(desktop.stdout), desktop.stdout);
  if (first) {
    const active = await x("xprop", "-root", "_NET_ACTIVE_WINDOW");
    assert.ok(!active.stdout.includes(pill.xid.replace(/^0x0*/, "0x")), `${active.stdout} is the pill`);
  }

  // Folded, the pill is a round dot. The window corner farthest from it is outside its region:
  // it shows, and gets the presses of, the window below; a press on the dot is the page's (the
  // secondary button, which leaves the dot folded).
  const here = await waitUntil(() => `the pill to fold (last: ${drawnLast})`, () => narrow(pill.xid), 20_000);
  const dot = await dotOnScreen(here);
  const corner = [[here.x + 1, here.y + 1], [here.x + here.width - 2, here.y + 1],
    [here.x + 1, here.y + here.height - 2], [here.x + here.width - 2, here.y + here.height - 2]]
    .sort((a, b) => Math.hypot(b[0] - dot.cx, b[1] - dot.cy) - Math.hypot(a[0] - dot.cx, a[1] - dot.cy))[0];
  // A point of the recording window far from the pill, with the main window minimized.
  if (margin) {
    const below = await pixel(360, 390);
    let seen = null;
    await waitUntil(() => `the margin to show the window below (${below}), not ${seen} at ${corner}`,
      async () => (seen = await pixel(...corner)) === below);
  }
  const before = presses();
  await rig.xdotool("mousemove", "--sync", String(corner[0]), String(corner[1]), "click", "1");
  await waitUntil("the press to reach the window below", () => presses() > before);
  // After a drag the view never saw the first button's release (the window manager had the
  // pointer), so its next press reads as a chord: a pointer move, yet still a mouse down.
  await inPill("window.__presses = 0; if (!window.__counting) { window.__counting = true;" +
    " addEventListener('mousedown', () => window.__presses++, true); } return true;");
  const outside = presses();
  await rig.xdotool("mousemove", "--sync", String(dot.cx), String(dot.cy), "click", "3");
  await waitUntil(() => `the press at ${dot.cx},${dot.cy} to reach the page of the pill at ${JSON.stringify(here)}`,
    () => inPill("return window.__presses > 0"));
  assert.equal(presses(), outside, "a press on the pill is the pill's");

  // The folded dot moves with a drag: the page asks for the move after a few points, and the
  // window manager's move follows the pointer from where it was when the move began. On a busy
  // machine that may be many steps on, so the pointer goes to and fro by a step near the dot until
  // the window has moved at all, and only then on until it has followed far enough.
  await waitUntil(() => `the pill to be folded (last: ${drawnLast})`, () => narrow(pill.xid), 20_000);
  await rig.xdotool("mousemove", "--sync", String(dot.cx), String(dot.cy), "mousedown", "1");
  let step = 0;
  let began = false;
  await waitUntil("the pill to move", async () => {
    step = began ? Math.min(step + 1, 40) : step === 1 ? 2 : 1;
    await rig.xdotool("mousemove", "--sync", String(dot.cx + 10 * step), String(dot.cy + 8 * step));
    const g = await geometry(pill.xid);
    began ||= g.x !== here.x || g.y !== here.y;
    return g.x >= here.x + 50 && g.y >= here.y + 40;
  });
  await rig.xdotool("mouseup", "1");
  const dragged = await geometry(pill.xid);

  // The window manager had the drag's release, yet the very next press on the dot unfolds it; one
  // on End reaches the main window, which says the session ended; one more on the dot folds it.
  const moved = await dotOnScreen(dragged);
  await rig.xdotool("mousemove", "--sync", String(moved.cx), String(moved.cy), "click", "1");
  await waitUntil("the dot to unfold on the first press after the drag", async () => (await expanded()) === "true");
  const toasts = () => rig.page.exec("return document.querySelectorAll('[data-testid=\"toast\"]').length;");
  const toastsBefore = await toasts();
  const end = await waitUntil("End to hold its place", () => heldOnScreen(pill.xid, "pill-end"));
  await rig.xdotool("mousemove", "--sync", String(end.cx), String(end.cy), "click", "1");
  await waitUntil("End to reach the main window", async () => (await toasts()) > toastsBefore);
  const open = await waitUntil("the open dot to hold its place", () => heldOnScreen(pill.xid, "pill-dot"));
  // The window narrows once the fold's 550 ms animation is over: that step is held until the
  // pill is hidden, as when a session ends right after a fold.
  if (hideAtFold) {
    await inPill("const later = window.__later = window.setTimeout; window.__held = [];" +
      "window.__fold = new Promise((r) => (window.__folded = r));" +
      "window.setTimeout = (f, ms, ...a) => ms === 550" +
      " ? later(() => window.__held.push(window.__fold.then(() => f(...a))), ms) : later(f, ms, ...a); return true;");
  }
  await rig.xdotool("mousemove", "--sync", String(open.cx), String(open.cy), "click", "1");
  if (hideAtFold) await waitUntil("the pill to fold", async () => (await expanded()) === "false");
  else await waitUntil(() => `the pill to fold (last: ${drawnLast})`, () => narrow(pill.xid), 20_000);

  assert.deepEqual(await rig.invoke("hide_session_pill", {}), { ok: true, value: null });
  if (hideAtFold) {
    // Answers once the held step, the window's narrowing, is done.
    assert.equal(await inPill("window.setTimeout = window.__later; window.__folded();" +
      "return new Promise((done) => { const check = () => window.__held.length" +
      " ? Promise.all(window.__held).then(() => done(true)) : window.__later(check, 20); check(); });"), true);
  }
  await waitUntil("main to be restored", async () => (await minimized()) === false);
  left = { x: dragged.x, y: dragged.y };
  // Where the folded pill was before the drag.
  return { ...pill, ...here };
}

// The screen is 1600 pixels wide: the folded pill's centre is at 800.
const centre = (pill) => pill.x + pill.width / 2;

test("without a compositor, the pill's margin is no part of it", async () => {
  const pill = await windowChecks("plain", { first: true, margin: true, hideAtFold: true });
  assert.equal(pill.y, 40, JSON.stringify(pill));
  assert.equal(pill.width, FOLDED, JSON.stringify(pill));
  assert.equal(centre(pill), 800, JSON.stringify(pill));
});

test("hidden right after a fold and shown again, the pill is where it was left, and its margin is still no part of it", async () => {
  const was = left;
  const pill = await windowChecks("again", { first: false, margin: true });
  // The first test's drag left it at least 50 right and 40 down of the top centre.
  assert.ok(pill.x >= 762 + 50 && pill.y >= 40 + 40, JSON.stringify(pill));
  assert.deepEqual({ x: pill.x, y: pill.y }, was, JSON.stringify(pill));
});

test("under xcompmgr, shown again, the pill is where it was left, and its margin is no part of it", async () => {
  const was = left;
  await rig.startCompositor();
  const pill = await windowChecks("composited", { first: false, margin: true });
  assert.deepEqual({ x: pill.x, y: pill.y }, was, JSON.stringify(pill));
});

test("under GDK_SCALE=2 the pill still starts centred, 40 points from the top", async () => {
  await rig.stopCompositor();
  await rig.restart({ env: { GDK_SCALE: "2" } });
  // The last case's press on the dot left the pointer where this larger pill shows: a pill under
  // the pointer stays open.
  await rig.xdotool("mousemove", "--sync", "400", "20");
  const shown = await showPill("scaled", { fresh: true });
  const pill = await waitUntil(() => `the pill to fold (last: ${drawnLast})`, () => narrow(shown.xid, 2), 20_000);
  assert.equal(pill.y, 80, JSON.stringify(pill));
  assert.equal(pill.width, 2 * FOLDED, JSON.stringify(pill));
  assert.equal(centre(pill), 800, JSON.stringify(pill));
});
