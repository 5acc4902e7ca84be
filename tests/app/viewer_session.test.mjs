// The real program as a viewer, signed up through its own sign-in screen: the endpoint tool's
// host of a second X display running the test desktop is reached from the connect box, a wrong
// password is marked, the right one opens the session tab, the picture shows on the X screen where
// the page's remote screen lies, a click and a key pressed on the picture reach the test desktop,
// the statistics show a good direct route with frames and show through the picture as the page
// draws them, the relay button opens the session again through the relay, the window goes full
// screen with the pill and back, and End closes the tab with both sessions reported in the engine
// log. The home page, the Computers page, the palette and the steps display are pictured on the
// way.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { run, startRig, startXvfb, waitUntil } from "./rig.mjs";
import { signUpThroughScreen } from "./sign_up.mjs";
import { decodePng } from "./png.mjs";

const HOST_PASSWORD = "secret-42";
const byId = (id) => `[data-testid="${id}"]`;
const DESK = { width: 1280, height: 720 };
let rig;
let host;
let hostDir;
let desk;
let deskScreen;

// A child whose output lines are kept: `lines` and `exited`.
function kept(cmd, args, options) {
  const child = spawn(cmd, args, { stdio: ["pipe", "pipe", "inherit"], ...options });
  child.lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => child.lines.push(line));
  child.exited = new Promise((r) => child.once("exit", r));
  return child;
}

before(async () => {
  rig = await startRig();
  // The remote computer: a second X display with the test desktop, which prints the keys and
  // buttons it gets.
  deskScreen = await startXvfb(`${DESK.width}x${DESK.height}x24`);
  desk = kept(process.env.HALVANE_TESTDESK, ["--display", deskScreen.display]);
  await waitUntil("the test desktop", () => desk.lines.includes(`ready ${DESK.width}x${DESK.height}`), 20_000);
  hostDir = mkdtempSync(join(tmpdir(), "halvane-desk-host-"));
  const child = spawn(process.env.HALVANE_ENDPOINT, ["host", "--rv", rig.services.rv, "--state", hostDir,
    "--display", deskScreen.display, "--password-stdin", "--ask", "none"], { stdio: ["pipe", "pipe", "inherit"] });
  child.stdin.end(`${HOST_PASSWORD}\n`);
  host = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the host exited with ${code}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("status 1 ")) resolve({ child, id: line.slice(9).replace(/\D/g, "") });
    });
  });
});
after(async () => {
  host?.child.kill("SIGTERM");
  if (rig) await rig.stop();
  desk?.kill();
  if (desk) await desk.exited;
  if (deskScreen) await deskScreen.stop();
  if (hostDir) rmSync(hostDir, { recursive: true, force: true });
});

const has = (id) => rig.page.exec(`return !!document.querySelector('${byId(id)}');`);
const shown = (id, ms = 30_000) => waitUntil(`${id} to show`, () => has(id), ms);

async function windowGeometry() {
  const shot = await rig.xshot("main", join(rig.dirs.shots, "main.png"));
  assert.ok(shot.xid, JSON.stringify(shot));
  const r = await rig.xdotool("getwindowgeometry", "--shell", String(parseInt(shot.xid, 16)));
  const v = Object.fromEntries(r.stdout.trim().split("\n").map((l) => l.split("=")).map(([k, n]) => [k, +n]));
  return { x: v.X, y: v.Y };
}

async function pixel(px, py) {
  const r = await run(process.env.HALVANE_XSHOT, ["--pixel", `${px},${py}`], { ...process.env, DISPLAY: rig.display });
  assert.equal(r.status, 0, `${px},${py}: ${r.stderr}`);
  return r.stdout.trim();
}

// The element's rectangle on the X screen of the program.
async function screenRect(id) {
  const rect = await rig.page.exec(`const r = document.querySelector('${byId(id)}').getBoundingClientRect();
    const k = window.devicePixelRatio || 1; return { x: r.left * k, y: r.top * k, width: r.width * k, height: r.height * k };`);
  const origin = await windowGeometry();
  return { ...rect, x: origin.x + rect.x, y: origin.y + rect.y };
}

// The colours of a 4 x 4 grid inside the element's rectangle on the X screen, inset 4 px.
async function colours(id) {
  const rect = await screenRect(id);
  const seen = new Set();
  for (let i = 0; i < 4; i++)
    for (let j = 0; j < 4; j++) {
      const px = Math.round(rect.x + 4 + ((rect.width - 8) * (i + 0.5)) / 4);
      const py = Math.round(rect.y + 4 + ((rect.height - 8) * (j + 0.5)) / 4);
      seen.add(await pixel(px, py));
    }
  return seen;
}

// Whether the element on the X screen looks as the page draws it: its picture from the driver,
// laid on the window's X-level picture near the element's place, matches at nine in ten of its
// dark points (text and borders; the numbers in it may change between the two pictures) within a
// small difference. The driver's element picture comes shifted by a few rows with a black band on
// top, so its top third is left out and the best of the places within 20 px counts.
async function looksAsDrawn(id) {
  const drawn = decodePng(Buffer.from(await rig.page.screenshot(byId(id)), "base64"));
  const rect = await rig.page.exec(`const r = document.querySelector('${byId(id)}').getBoundingClientRect();
    const k = window.devicePixelRatio || 1; return { x: Math.round(r.left * k), y: Math.round(r.top * k) };`);
  const file = join(rig.dirs.shots, `${id}.png`);
  assert.equal((await rig.xshot("main", file)).status, 0);
  const window = decodePng(readFileSync(file));
  const points = [];
  for (let y = Math.floor(drawn.height / 3); y < drawn.height - 2; y += 2)
    for (let x = 2; x < drawn.width - 2; x++) {
      const p = drawn.at(x, y);
      if (Math.min(...p) < 160) points.push([x, y, p]);
    }
  assert.ok(points.length >= 100, `${points.length} dark points in the element's picture`);
  const near = (p, q) => p.every((v, c) => Math.abs(v - q[c]) <= 24);
  let best = 0;
  for (let dy = -20; dy <= 20; dy++)
    for (let dx = -20; dx <= 20; dx++) {
      let same = 0;
      for (const [x, y, p] of points) {
        const wx = rect.x + dx + x, wy = rect.y + dy + y;
        if (wx >= 0 && wy >= 0 && wx < window.width && wy < window.height && near(p, window.at(wx, wy))) same += 1;
      }
      best = Math.max(best, same / points.length);
    }
  return best >= 0.9;
}

function engineLog(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (name === "engine.log") return readFileSync(path, "utf8");
    if (statSync(path).isDirectory()) {
      const found = engineLog(path);
      if (found !== null) return found;
    }
  }
  return null;
}

test("connects from the connect box, shows the host's picture, and ends the session", async () => {
  await signUpThroughScreen(rig, "viewer@example.org", "a long enough passphrase");
  await shown("connect-input");
  const home = await rig.xshot("main", join(rig.dirs.shots, "home.png"));
  assert.equal(home.flat, false, "the home page");
  await rig.page.click(byId("nav-computers"));
  await shown("computers-page");
  assert.equal((await rig.xshot("main", join(rig.dirs.shots, "computers.png"))).flat, false, "the Computers page");
  await rig.page.click(byId("nav-home"));
  await shown("connect-input");
  await rig.page.type(byId("connect-input"), "\uE009k\uE000");
  await shown("palette");
  assert.equal((await rig.xshot("main", join(rig.dirs.shots, "palette.png"))).flat, false, "the palette");
  await rig.page.type(byId("palette-input"), "\uE00C");
  await waitUntil("the palette to close", async () => !(await has("palette")));

  await rig.page.type(byId("connect-input"), host.id);
  const grouped = `${host.id.slice(0, 3)} ${host.id.slice(3, 6)} ${host.id.slice(6)}`;
  assert.equal(await rig.page.exec(`return document.querySelector('${byId("connect-input")}').value;`), grouped);
  await rig.page.type(byId("connect-input"), "\uE007");

  await shown("password-input");
  // The attempt goes on behind the prompt, so its steps show.
  await shown("steps");
  assert.equal((await rig.xshot("main", join(rig.dirs.shots, "steps.png"))).flat, false, "the steps display");
  await rig.page.type(byId("password-input"), "not-it\uE007");
  await shown("password-wrong");
  await rig.page.type(byId("password-input"), `${"\uE003".repeat(12)}${HOST_PASSWORD}`);
  assert.equal(await rig.page.exec(`return document.querySelector('${byId("password-input")}').value;`), HOST_PASSWORD);
  await rig.page.click(byId("password-connect"));
  await shown("viewer-screen", 20_000);
  const id = await rig.page.exec(`return document.querySelector('${byId("viewer-screen")}').dataset.sessionId;`);

  await waitUntil("the host's picture in the remote screen", async () => (await colours("viewer-screen")).size > 1, 10_000);

  // Input through the picture: a click at a quarter of its width and half its height, then a key.
  // The remote screen keeps the desktop's proportions inside the element's rectangle. A banner
  // coming or going moves the rectangle; a click made while it moved is made again.
  const heard = (re, from = 0) => waitUntil(`the test desktop to print ${re}`,
    () => desk.lines.slice(from).find((l) => re.test(l)), 10_000);
  const same = (a, b) => ["x", "y", "width", "height"].every((k) => Math.abs(a[k] - b[k]) < 1);
  let landed = null;
  for (let round = 0; round < 3 && !landed; round++) {
    const screen = await screenRect("viewer-screen");
    const scale = Math.min(screen.width / DESK.width, screen.height / DESK.height);
    const at = { x: screen.x + (screen.width - DESK.width * scale) / 2 + DESK.width * 0.25 * scale,
      y: screen.y + (screen.height - DESK.height * scale) / 2 + DESK.height * 0.5 * scale };
    const from = desk.lines.length;
    await rig.xdotool("mousemove", String(Math.round(at.x)), String(Math.round(at.y)));
    await rig.xdotool("click", "1");
    const line = await heard(/^button-press 1 /, from);
    if (same(screen, await screenRect("viewer-screen"))) landed = line.split(" ").slice(2).map(Number);
  }
  assert.ok(landed, "the remote screen kept moving");
  const [bx, by] = landed;
  assert.ok(Math.abs(bx - 320) <= 320 * 0.02 && Math.abs(by - 360) <= 360 * 0.02, `the click landed at ${bx},${by}`);
  await rig.xdotool("key", "a");
  await heard(/^key-press a U\+0061$/);

  // The statistics: a good round trip, the direct route and frames coming.
  const attr = (tid, name) => rig.page.exec(`return document.querySelector('${byId(tid)}')?.getAttribute('${name}') ?? null;`);
  await waitUntil("a good quality", async () => (await attr("viewer-quality", "data-quality")) === "good", 8_000);
  await rig.page.click(byId("viewer-quality"));
  await shown("viewer-stats");
  assert.equal(await attr("viewer-stats", "data-route"), "direct");
  await waitUntil("frames in the statistics", async () => Number(await attr("viewer-stats", "data-fps")) > 0, 8_000);
  // The statistics float over the picture: on the X screen they look as the page draws them.
  await waitUntil("the statistics through the picture", () => looksAsDrawn("viewer-stats"), 30_000);

  // Via the relay: the session opens again and asks for the password again.
  await rig.page.click(byId("viewer-via-relay"));
  await shown("password-input");
  await rig.page.type(byId("password-input"), HOST_PASSWORD);
  await rig.page.click(byId("password-connect"));
  await waitUntil("the session through the relay", async () => {
    const now = await rig.page.exec(`return document.querySelector('${byId("viewer-screen")}')?.dataset.sessionId ?? null;`);
    return now !== null && now !== id;
  }, 20_000);
  const relayed = await rig.page.exec(`return document.querySelector('${byId("viewer-screen")}').dataset.sessionId;`);
  await rig.page.click(byId("viewer-quality"));
  await shown("viewer-stats");
  await waitUntil("the relay route", async () => (await attr("viewer-stats", "data-route")) === "relay", 8_000);
  await rig.page.click(byId("viewer-quality"));

  // Full screen: the window switches to full screen, the pill replacing the toolbar, and back with
  // the pill's exit.
  await rig.page.click(byId("viewer-fullscreen"));
  await shown("fullscreen-pill");
  await waitUntil("the window in full screen", async () => (await rig.invoke("plugin:window|is_fullscreen")).value === true, 10_000);
  await rig.xshot("main", join(rig.dirs.shots, "fullscreen.png"));
  assert.equal(await has("viewer-end"), false);
  await waitUntil("the page to see the window full screen",
    async () => (await attr("fullscreen-pill", "data-window-full")) === "true", 10_000);
  // The pill folds by itself after a while; a press on its dot opens it again.
  await waitUntil("the pill's exit", async () => {
    if (await has("fullscreen-exit")) return true;
    if ((await attr("fullscreen-pill", "data-open")) === "false") await rig.page.exec(
      `document.querySelector('${byId("fullscreen-pill-quality")}')?.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
       document.querySelector('${byId("fullscreen-pill-quality")}')?.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0 }));`);
    return false;
  }, 15_000);
  await rig.page.exec(`document.querySelector('${byId("fullscreen-exit")}').click();`);
  await shown("viewer-end", 10_000);
  assert.equal(await has("fullscreen-pill"), false);
  await waitUntil("the window out of full screen", async () => (await rig.invoke("plugin:window|is_fullscreen")).value === false, 10_000);

  await rig.page.click(byId("viewer-end"));
  await waitUntil("the session tab to go", async () => !(await has("viewer-screen")), 15_000);
  await waitUntil("the session's report line", () => {
    const text = existsSync(rig.dirs.root) ? engineLog(rig.dirs.root) ?? "" : "";
    return [id, relayed].every((v) => text.split("\n").some((l) => l.includes(`session ${v}: `) && l.endsWith(": reported")));
  }, 20_000);
});
