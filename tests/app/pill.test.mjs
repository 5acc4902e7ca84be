// The real program's session pill under openbox without a compositor: 40 points from the top, kept
// above, on every desktop and unfocused, with "main" minimized while it shows and restored after;
// clicks outside its drawn region reach a recording window below while those inside reach its
// page; a margin pixel shows the window below; a drag of the folded dot moves it. Shown again, it
// is still above and on every desktop. Then the same top under GDK_SCALE=2.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { startRig, run, waitUntil } from "./rig.mjs";

const payload = JSON.stringify({ name: "Ann", device: "ann-pc", since: new Date().toISOString(), control: true });
let rig;
let recorder;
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

async function geometry(xid) {
  const r = await rig.xdotool("getwindowgeometry", "--shell", String(parseInt(xid, 16)));
  const v = Object.fromEntries(r.stdout.trim().split("\n").map((l) => l.split("=")).map(([k, n]) => [k, +n]));
  return { x: v.X, y: v.Y, width: v.WIDTH, height: v.HEIGHT };
}

async function pixel(px, py) {
  const r = await x(process.env.HALVANE_XSHOT, "--pixel", `${px},${py}`);
  assert.equal(r.status, 0, `${px},${py}: ${r.stderr}`);
  return r.stdout.trim().replace("pixel ", "");
}

const presses = () => (recorder.out.match(/ButtonPress event/g) ?? []).length;
const minimized = async () => (await rig.invoke("plugin:window|is_minimized")).value;

// The pill's window once shown: {xid, x, y, width, height}.
async function showPill(name) {
  assert.deepEqual(await rig.invoke("show_session_pill", { payload }), { ok: true, value: null });
  const shot = await rig.xshot("pill", join(rig.dirs.shots, `${name}.png`));
  assert.ok(shot.xid, JSON.stringify(shot));
  return { xid: shot.xid, ...(await geometry(shot.xid)) };
}

// The pill page's state, read through WebDriver in its own window.
async function inPill(script) {
  await rig.page.switchTo("pill");
  try {
    return await rig.page.exec(script);
  } finally {
    await rig.page.switchTo("main");
  }
}
const folded = () => inPill("return document.querySelector('[data-testid=\"pill-dot\"]')?.getAttribute('aria-expanded') === 'false'");

// The dot's centre on the screen, from its place in the page of the window at `g`.
async function dotOnScreen(g) {
  const [left, top, width, height, scale] = await inPill(
    "const r = document.querySelector('[data-testid=\"pill-dot\"]').getBoundingClientRect();" +
    "return [r.x, r.y, r.width, r.height, window.devicePixelRatio];");
  return { cx: Math.round(g.x + (left + width / 2) * scale), cy: Math.round(g.y + (top + height / 2) * scale) };
}

// `first`: the pill's first showing, before anything pressed it; `margin`: its margin pixel is
// compared with the window below.
async function windowChecks(name, { first, margin }) {
  // The recording window has the focus (pressed above the main window), which showing the pill
  // must not take.
  await rig.xdotool("mousemove", "--sync", "400", "20", "click", "1");
  const pill = await showPill(name);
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
  await waitUntil("the pill to fold", folded, 20_000);
  const here = await geometry(pill.xid);
  const dot = await dotOnScreen(here);
  const corner = [[here.x + 1, here.y + 1], [here.x + here.width - 2, here.y + 1],
    [here.x + 1, here.y + here.height - 2], [here.x + here.width - 2, here.y + here.height - 2]]
    .sort((a, b) => Math.hypot(b[0] - dot.cx, b[1] - dot.cy) - Math.hypot(a[0] - dot.cx, a[1] - dot.cy))[0];
  // A point of the recording window far from the pill, with the main window minimized.
  if (margin) {
    const below = await pixel(360, 390);
    await waitUntil("the margin to show the window below", async () => (await pixel(...corner)) === below);
  }
  const before = presses();
  await rig.xdotool("mousemove", "--sync", String(corner[0]), String(corner[1]), "click", "1");
  await waitUntil("the press to reach the window below", () => presses() > before);
  await inPill("window.__presses = 0; addEventListener('pointerdown', () => window.__presses++, true); return true;");
  const outside = presses();
  await rig.xdotool("mousemove", "--sync", String(dot.cx), String(dot.cy), "click", "3");
  await waitUntil("the press to reach the page", () => inPill("return window.__presses > 0"));
  assert.equal(presses(), outside, "a press on the pill is the pill's");

  // The folded dot moves with a drag: the page asks for the move after a few points, and the
  // window manager's move follows the pointer from then on, while the button is held.
  await waitUntil("the pill to be folded", folded, 20_000);
  await rig.xdotool("mousemove", "--sync", String(dot.cx), String(dot.cy), "mousedown", "1");
  let step = 0;
  await waitUntil("the pill to move", async () => {
    step = Math.min(step + 1, 12);
    await rig.xdotool("mousemove", "--sync", String(dot.cx + 10 * step), String(dot.cy + 8 * step));
    const g = await geometry(pill.xid);
    return g.x >= here.x + 50 && g.y >= here.y + 40;
  });
  await rig.xdotool("mouseup", "1");

  assert.deepEqual(await rig.invoke("hide_session_pill", {}), { ok: true, value: null });
  await waitUntil("main to be restored", async () => (await minimized()) === false);
  return pill;
}

test("without a compositor, the pill's margin is no part of it", async () => {
  const pill = await windowChecks("plain", { first: true, margin: true });
  assert.equal(pill.y, 40, JSON.stringify(pill));
});

test("shown again, the pill is still above and on every desktop", async () => {
  const pill = await showPill("again");
  const state = await x("xprop", "-id", pill.xid, "_NET_WM_STATE");
  assert.match(state.stdout, /_NET_WM_STATE_ABOVE/);
  const desktop = await x("xprop", "-id", pill.xid, "_NET_WM_DESKTOP");
  assert.ok(/_NET_WM_STATE_STICKY/.test(state.stdout) || /= 4294967295$/m.test(desktop.stdout), desktop.stdout);
  assert.deepEqual(await rig.invoke("hide_session_pill", {}), { ok: true, value: null });
});

test("under GDK_SCALE=2 the pill still starts 40 points from the top", async () => {
  await rig.restart({ env: { GDK_SCALE: "2" } });
  const pill = await showPill("scaled");
  assert.equal(pill.y, 80, JSON.stringify(pill));
});
