// The real program as a viewer, signed up through its own sign-in screen: the endpoint tool's
// host of a second X display running the test desktop is reached from the connect box, a wrong
// password is marked, the right one opens the session tab, the picture shows on the X screen where
// the page's remote screen lies, a click and a key pressed on the picture reach the test desktop,
// the statistics show a good direct route with frames and show through the picture as the page
// draws them, the relay button opens the session again through the relay, the window goes full
// screen with the pill and back, and End closes the tab, the page showing again where the picture
// was, with both sessions reported in the engine log. The home page, the Computers page, the
// palette and the steps display are pictured on the way. The host's desktop picture reaches the
// program's remote-screen history in WebKit's own storage, filled beforehand with pictures of
// 512 KiB, which stays bounded and leaves room for the security history.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { run, startRig, startXvfb, waitUntil } from "./rig.mjs";
import { signUpThroughScreen } from "./sign_up.mjs";
import { decodePng } from "./png.mjs";
import { DRAW_JPEG, paddedJpeg } from "./jpeg.mjs";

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

// A binary PPM of `width` x `height` pixels of noise: any JPEG of it is large.
function noisePpm(width, height) {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`, "latin1");
  const pixels = Buffer.alloc(width * height * 3);
  let seed = 0x2545f491;
  for (let i = 0; i < pixels.length; i++) {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    pixels[i] = seed & 0xff;
  }
  return Buffer.concat([header, pixels]);
}

// The desktop picture the host sends to its viewers: its settings, in a key file of their own,
// name a picture of noise.
function hostSettings(dir) {
  const picture = join(dir, "wallpaper.ppm");
  writeFileSync(picture, noisePpm(DESK.width, DESK.height));
  const settings = join(dir, "config", "glib-2.0", "settings");
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, "keyfile"),
    `[org/gnome/desktop/background]\npicture-uri='file://${picture}'\npicture-uri-dark='file://${picture}'\n`);
  return { ...process.env, GSETTINGS_BACKEND: "keyfile", XDG_CONFIG_HOME: join(dir, "config") };
}

before(async () => {
  rig = await startRig();
  // The remote computer: a second X display with the test desktop, which prints the keys and
  // buttons it gets.
  deskScreen = await startXvfb(`${DESK.width}x${DESK.height}x24`);
  desk = kept(process.env.HALVANE_TESTDESK, ["--display", deskScreen.display]);
  await waitUntil("the test desktop", () => desk.lines.includes(`ready ${DESK.width}x${DESK.height}`), 20_000);
  hostDir = mkdtempSync(join(tmpdir(), "halvane-desk-host-"));
  const state = join(hostDir, "state");
  mkdirSync(state);
  const child = spawn(process.env.HALVANE_ENDPOINT, ["host", "--rv", rig.services.rv, "--state", state,
    "--display", deskScreen.display, "--password-stdin", "--ask", "none"],
    { stdio: ["pipe", "pipe", "inherit"], env: hostSettings(hostDir) });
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
  // The X window of a toolkit-drawn frame may carry invisible margins around it (its resize
  // borders or shadow): the page's own place on the screen is where its content starts.
  const [x, y, k] = await rig.page.exec("return [window.screenX, window.screenY, window.devicePixelRatio || 1];");
  return { x: x * k, y: y * k };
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

// The element's rectangle in the window, in device pixels.
const windowRect = (css) => rig.page.exec(`const r = document.querySelector('${css}').getBoundingClientRect();
  const k = window.devicePixelRatio || 1;
  return { x: Math.round(r.left * k), y: Math.round(r.top * k), width: Math.round(r.width * k), height: Math.round(r.height * k) };`);

// Whether the element on the X screen looks as the page draws it (only within `part` of the window
// when given): its picture from the driver, laid on the window's X-level picture near the
// element's place, matches at nine in ten of its dark points (text and borders; the numbers in it
// may change between the two pictures) within a small difference. The driver's element picture
// comes shifted by a few rows with a black band on top, so its top third is left out and the best
// of the places within 20 px counts.
async function looksAsDrawn(css, name, part = null) {
  const drawn = decodePng(Buffer.from(await rig.page.screenshot(css), "base64"));
  const rect = await windowRect(css);
  const file = join(rig.dirs.shots, `${name}.png`);
  assert.equal((await rig.xshot("main", file)).status, 0);
  const window = decodePng(readFileSync(file));
  const inside = (x, y) => !part || (x >= part.x && y >= part.y && x < part.x + part.width && y < part.y + part.height);
  const points = [];
  for (let y = Math.floor(drawn.height / 3); y < drawn.height - 2; y += 2)
    for (let x = 2; x < drawn.width - 2; x++) {
      const p = drawn.at(x, y);
      if (Math.min(...p) < 160 && inside(rect.x + x, rect.y + y)) points.push([x, y, p]);
    }
  assert.ok(points.length >= 100, `${points.length} dark points in the picture of ${name}`);
  // Some thousands of them, spread evenly, tell as well as all.
  const step = Math.ceil(points.length / 4000);
  points.splice(0, points.length, ...points.filter((_, i) => i % step === 0));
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

// The remote screens' history in the program's storage: its text and the pictures by key.
const DESKTOPS = "brellix.history.desktops";
async function desktops() {
  const text = await rig.page.exec(`return localStorage.getItem("${DESKTOPS}") ?? "{}";`);
  return { text, all: JSON.parse(text) };
}

// The history within its bound: at most 40 pictures and 1,500,000 characters, the host's picture
// (under its address) kept as redrawn at most 480 pixels wide, and of the pictures stored before,
// only the newest left.
async function boundedWith(seeded, { text, all }) {
  assert.ok(text.length <= 1_500_000, `${text.length} characters`);
  assert.ok(Object.keys(all).length <= 40);
  const own = Object.keys(all).find((k) => k.replace(/\D/g, "") === host.id);
  assert.ok(own, Object.keys(all).join(" "));
  assert.match(all[own].src, /^data:image\/jpeg;base64,/);
  const width = await rig.page.exec(`const img = new Image(); img.src = arguments[0];
    return img.decode().then(() => img.naturalWidth);`, all[own].src);
  assert.equal(width, 480);
  const older = Object.keys(all).filter((k) => k !== own).map((k) => Number(k.replace(/\D/g, ""))).sort((a, b) => a - b);
  assert.deepEqual(older, Array.from({ length: older.length }, (_, i) => seeded - older.length + i));
}

test("connects from the connect box, shows the host's picture, and ends the session", async () => {
  await signUpThroughScreen(rig, "viewer@example.org", "a long enough passphrase");
  await shown("connect-input");
  // The remote screens' history as an earlier program could leave it: pictures of 512 KiB under
  // addresses no host has, each newer than the one before, written until the storage takes no
  // more.
  const big = paddedJpeg(await rig.page.exec(DRAW_JPEG));
  const seeded = await rig.page.exec(`const [src, key] = arguments;
    const all = {};
    for (let i = 0; i < 40; i++) {
      all["address:" + String(i).padStart(9, "0")] = { at: new Date(Date.now() - (40 - i) * 60000).toISOString(), src };
      try { localStorage.setItem(key, JSON.stringify(all)); } catch { return i; }
    }
    return 40;`, big, DESKTOPS);
  assert.ok(seeded >= 3, `${seeded} pictures stored`);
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
  // The session's snapshot: the host's desktop picture, larger than the page keeps as it is.
  const snapped = await waitUntil("the host's picture in the remote screens' history", async () => {
    const now = await desktops();
    return Object.keys(now.all).some((k) => k.replace(/\D/g, "") === host.id) ? now : null;
  }, 20_000);
  await boundedWith(seeded, snapped);
  await rig.page.click(byId("viewer-quality"));
  await shown("viewer-stats");
  assert.equal(await attr("viewer-stats", "data-route"), "direct");
  await waitUntil("frames in the statistics", async () => Number(await attr("viewer-stats", "data-fps")) > 0, 8_000);
  // The statistics float over the picture: on the X screen they look as the page draws them.
  await waitUntil("the statistics through the picture", () => looksAsDrawn(byId("viewer-stats"), "viewer-stats"), 30_000);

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
  // The pill folds by itself after a while, also between two looks at it, so its exit is found and
  // pressed at once; a press on its dot opens it again.
  await waitUntil("the pill's exit", async () => {
    if (await rig.page.exec(`const exit = document.querySelector('${byId("fullscreen-exit")}');
      exit?.click();
      return !!exit;`)) return true;
    if ((await attr("fullscreen-pill", "data-open")) === "false") await rig.page.exec(
      `document.querySelector('${byId("fullscreen-pill-quality")}')?.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
       document.querySelector('${byId("fullscreen-pill-quality")}')?.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0 }));`);
    return false;
  }, 15_000);
  await shown("viewer-end", 10_000);
  assert.equal(await has("fullscreen-pill"), false);
  await waitUntil("the window out of full screen", async () => (await rig.invoke("plugin:window|is_fullscreen")).value === false, 10_000);

  const picture = await windowRect(byId("viewer-screen"));
  await rig.page.click(byId("viewer-end"));
  await waitUntil("the session tab to go", async () => !(await has("viewer-screen")), 15_000);
  // The picture went with it: where it lay, the window shows the page.
  await waitUntil("the page where the picture was", () => looksAsDrawn("body", "after-end", picture), 30_000);
  await waitUntil("the session's report line", () => {
    const text = existsSync(rig.dirs.root) ? engineLog(rig.dirs.root) ?? "" : "";
    return [id, relayed].every((v) => text.split("\n").some((l) => l.includes(`session ${v}: `) && l.endsWith(": reported")));
  }, 20_000);

  // A security-history entry after all that: the program's own host stops taking requests. It is
  // kept, and so is the newest picture.
  await rig.page.click(byId("nav-settings"));
  await waitUntil("requests on in the settings", () => rig.page.exec(
    `return document.querySelector('${byId("settings-requests")}')?.checked === true;`), 20_000);
  await rig.page.click(byId("settings-requests"));
  await waitUntil("the security history's entry", async () => JSON.parse(await rig.page.exec(
    `return localStorage.getItem("brellix.history.security") ?? "[]";`)).some((e) => e.kind === "requests_off"), 10_000);
  await boundedWith(seeded, await desktops());
});
