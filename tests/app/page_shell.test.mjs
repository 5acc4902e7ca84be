// The page shell in the real application, per language of the environment: the document's
// language, the X title the page's texts give the window, a painted window with no message id
// missing, and the page's own title strip moving the window and its buttons changing the X state.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { run, startRig, waitUntil } from "./rig.mjs";

let rig;
before(async () => { rig = await startRig({ env: { LANGUAGE: "ru" } }); });
after(async () => { if (rig) await rig.stop(); });

async function geometry(xid) {
  const r = await rig.xdotool("getwindowgeometry", "--shell", String(parseInt(xid, 16)));
  const v = Object.fromEntries(r.stdout.trim().split("\n").map((l) => l.split("=")).map(([k, n]) => [k, +n]));
  return { x: v.X, y: v.Y, width: v.WIDTH, height: v.HEIGHT };
}

// The window manager's view of the window: the _NET_WM_STATE atoms openbox sets.
const wmState = async (xid) =>
  (await run("xprop", ["-id", xid, "_NET_WM_STATE"], { ...process.env, DISPLAY: rig.display })).stdout;
const maximized = async (xid) => {
  const state = await wmState(xid);
  return state.includes("_NET_WM_STATE_MAXIMIZED_VERT") && state.includes("_NET_WM_STATE_MAXIMIZED_HORZ");
};

// A point of the page's element `testId` on the screen, `dx` from its left (its middle when not
// given) and half way down.
async function onScreen(xid, testId, dx) {
  const r = await rig.page.exec(
    "const e = document.querySelector(`[data-testid='${arguments[0]}']`); if (!e) return null;" +
      "const b = e.getBoundingClientRect(); return { x: b.left, y: b.top + b.height / 2, w: b.width };", testId);
  assert.ok(r, `no ${testId} in the page`);
  const g = await geometry(xid);
  return { x: Math.round(g.x + r.x + (dx ?? r.w / 2)), y: Math.round(g.y + r.y) };
}

// A click of the X pointer, as the user's: WebDriver's own click waits on the page, which a
// window leaving the screen can stall.
async function press(xid, testId) {
  const at = await onScreen(xid, testId);
  await rig.xdotool("mousemove", "--sync", String(at.x), String(at.y), "click", "1");
}

for (const [language, lang, title] of [
  ["ru", "ru", "Халвейн"],
  ["en", "en", "Halvane"],
  ["de_DE:zh_TW", "zh-CN", "Halvane"],
]) {
  test(`LANGUAGE=${language}: the page speaks ${lang}, titles the window, paints, and lacks no text`, async () => {
    if (language !== "ru") await rig.restart({ env: { LANGUAGE: language } });
    await rig.page.waitFor("return !!document.querySelector(\"[data-testid='title-strip']\")");
    assert.equal(await rig.page.exec("return document.documentElement.lang"), lang);
    // The page sends its title with the shell texts; the window takes it a moment later.
    const shot = await waitUntil(`the X title ${title}`, async () => {
      const s = await rig.xshot("main", join(rig.dirs.shots, `${language}.png`));
      return s.status === 0 && s.title === title && s;
    });
    assert.equal(shot.flat, false);
    assert.deepEqual(await rig.page.exec("return window.__HALVANE_MISSING__ ?? []"), []);
  });
}

test("the title strip moves the window, and its buttons maximize, restore and minimize it", async () => {
  const s = await rig.xshot("main", join(rig.dirs.shots, "strip.png"));
  assert.equal(s.status, 0, s.error);
  const start = await geometry(s.xid);

  const grab = await onScreen(s.xid, "title-strip", 40);
  await rig.xdotool("mousemove", "--sync", String(grab.x), String(grab.y), "mousedown", "1");
  // The page asks for the move once the press has reached it, and the window manager moves the
  // window from wherever the pointer is by then: a long move made before that is lost. So the
  // pointer creeps until the window follows, as a hand's first motion would.
  let creep = 0;
  await waitUntil("the window to begin following the strip", async () => {
    creep += 1;
    await rig.xdotool("mousemove", "--sync", String(grab.x + creep), String(grab.y + creep));
    const g = await geometry(s.xid);
    return g.x !== start.x || g.y !== start.y;
  });
  await rig.xdotool("mousemove", "--sync", String(grab.x + 150), String(grab.y + 90));
  await rig.xdotool("mousemove", "--sync", String(grab.x + 160), String(grab.y + 100), "mouseup", "1");
  const moved = await waitUntil("the window to follow the strip", async () => {
    const g = await geometry(s.xid);
    return g.x >= start.x + 100 && g.y >= start.y + 50 && g;
  });

  assert.equal(await maximized(s.xid), false);
  await press(s.xid, "window-maximize");
  await waitUntil("the window to be maximized", () => maximized(s.xid));
  await waitUntil("the window to fill the screen", async () => (await geometry(s.xid)).width > moved.width);
  await press(s.xid, "window-maximize");
  await waitUntil("the window to be restored", async () => !(await maximized(s.xid)));
  await waitUntil("the window to get its size back", async () => (await geometry(s.xid)).width === moved.width);

  await press(s.xid, "window-minimize");
  await waitUntil("the window to be iconic", async () =>
    (await wmState(s.xid)).includes("_NET_WM_STATE_HIDDEN"));
  assert.equal((await rig.xshot("main", join(rig.dirs.shots, "minimized.png"), 0)).status, 1,
    "a minimized window is not on the screen");
});
