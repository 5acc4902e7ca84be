// A visitor's request to the real program, signed up and hosting with "main" minimized, under
// openbox with xcompmgr: the request window shows the code the visitor's endpoint printed, is
// not of one colour and lets the desktop show through its margin; a held Accept lets the visitor
// in; the session pill appears unfocused, and its End ends the session, hides the pill and
// restores "main".
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { startRig, run, waitUntil } from "./rig.mjs";
import { signUpThroughScreen } from "./sign_up.mjs";

let rig;
let viewer;
before(async () => {
  rig = await startRig();
  await rig.startCompositor();
});
after(async () => {
  viewer?.kill();
  if (rig) await rig.stop();
});

const byId = (id) => `[data-testid="${id}"]`;
const text = (id) => rig.page.exec(`return document.querySelector('${byId(id)}')?.textContent ?? null;`);
const minimized = async () => (await rig.invoke("plugin:window|is_minimized")).value;
const x = (...a) => run(a[0], a.slice(1), { ...process.env, DISPLAY: rig.display });

const pixel = (px, py) => rig.pixel(px, py);
const geometry = (xid) => rig.geometry(xid);
const inWindow = (label, script) => rig.inWindow(label, script);
const onScreen = (label, id, g) => rig.onScreen(label, id, g);

// The window `label`'s X id once the program shows it (null when it does not).
async function shown(label, file) {
  const s = await rig.xshot(label, join(rig.dirs.shots, file), 0);
  return s.xid ? s : null;
}

test("a visitor asks, a held Accept lets them in, and the pill's End ends the session", async () => {
  await signUpThroughScreen(rig, "walk@example.org", "a long enough passphrase");
  await waitUntil("the host online", async () => /^Online|^В сети|^在线/.test((await text("this-computer-status")) ?? ""), 60_000);
  const address = (await text("this-computer-address")).replace(/\D/g, "");
  assert.equal((await rig.invoke("engine_host_start")).ok, true);
  await rig.invoke("plugin:window|minimize");
  await waitUntil("main to be minimized", minimized);

  // Without a password the visitor asks.
  viewer = spawn(process.env.HALVANE_ENDPOINT, ["viewer", "--rv", rig.services.rv, "--state",
    join(rig.dirs.root, "viewer"), "--target", address, "--name", "Ann", "--decode"],
  { stdio: ["ignore", "pipe", "inherit"] });
  viewer.out = "";
  viewer.stdout.on("data", (d) => (viewer.out += d));
  const said = (re, ms = 30_000) => waitUntil(`the visitor to print ${re}: ${viewer.out}`, () => re.exec(viewer.out), ms);
  const code = (await said(/^status 5 (.*)$/m))[1].replace(/\D/g, "");
  assert.ok(code.length > 0, viewer.out);

  // The request window: the same code, a picture of more than one colour, the desktop through
  // its margin.
  const card = await waitUntil("the request window", async () => {
    const s = await rig.xshot("incoming", join(rig.dirs.shots, "incoming.png"));
    return s.xid && !s.flat ? s : null;
  }, 30_000);
  await waitUntil("the card's code", async () =>
    (await inWindow("incoming", `return document.querySelector('${byId("sas")}')?.textContent ?? ''`)).replace(/\D/g, "") === code);
  const g = await geometry(card.xid);
  const desktop = await pixel(2, 998);
  await waitUntil("the card's margin to show the desktop", async () => (await pixel(g.x + 1, g.y + g.height - 2)) === desktop);

  // A 2 s hold on Accept, as a person's: the card times the hold from when its page takes the
  // press, which a loaded machine can deliver late, so a hold just over the card's 1.2 s may fall short.
  const accept = await waitUntil("the Accept button", () => onScreen("incoming", "accept", g));
  await rig.xdotool("mousemove", "--sync", String(accept.cx), String(accept.cy), "mousedown", "1",
    "sleep", "2", "mouseup", "1");
  await said(/^session up$/m);

  // The pill, unfocused.
  const pill = await waitUntil("the pill", () => shown("pill", "pill.png"), 30_000);
  const active = await x("xprop", "-root", "_NET_ACTIVE_WINDOW");
  assert.ok(!active.stdout.includes(pill.xid.replace(/^0x0*/, "0x")), `${active.stdout} is the pill`);

  // End, on the unfolded pill (a press on the folded dot unfolds it).
  const end = await waitUntil("the pill's End", async () => {
    const where = await geometry(pill.xid);
    const button = await onScreen("pill", "pill-end", where);
    // The window moves as it unfolds: its place must have held while the button was measured.
    if (button) return (await geometry(pill.xid)).x === where.x ? button : null;
    const dot = await onScreen("pill", "pill-dot", where);
    const open = await inWindow("pill", `return document.querySelector('${byId("pill-dot")}')?.getAttribute('aria-expanded')`);
    if (dot && open === "false") await rig.xdotool("mousemove", "--sync", String(dot.cx), String(dot.cy), "click", "1");
    return null;
  }, 30_000);
  await rig.xdotool("mousemove", "--sync", String(end.cx), String(end.cy), "click", "1");
  await said(/^session down$/m);
  await waitUntil("the pill to be unmapped", async () =>
    !/Map State: IsViewable/.test((await x("xwininfo", "-id", pill.xid)).stdout));
  await waitUntil("main to be restored", async () => (await minimized()) === false);
});
