// The real application under WebDriver and X: its first paint, a hidden start, closing and
// quitting, the frame's resize edge and dragging, and the bridge's answer to an unknown command.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startRig, waitUntil } from "./rig.mjs";

let rig;
before(async () => { rig = await startRig(); });
after(async () => { if (rig) await rig.stop(); });

const shot = (name, wait) => rig.xshot("main", join(rig.dirs.shots, name + ".png"), wait);

async function geometry(xid) {
  const r = await rig.xdotool("getwindowgeometry", "--shell", String(parseInt(xid, 16)));
  const v = Object.fromEntries(r.stdout.trim().split("\n").map((l) => l.split("=")).map(([k, n]) => [k, +n]));
  return { x: v.X, y: v.Y, width: v.WIDTH, height: v.HEIGHT };
}

test("the main window paints more than one colour", async () => {
  const s = await shot("first");
  assert.equal(s.status, 0, s.error);
  assert.equal(s.flat, false);
  assert.ok(s.width >= 960 && s.height >= 640, `${s.width}x${s.height}`);
});

test("an unknown command is rejected by name", async () => {
  assert.deepEqual(await rig.invoke("no_such_cmd"), { ok: false, error: "Command no_such_cmd not found" });
});

test("the frame's edge resizes the window and start_dragging moves it", async () => {
  const s = await shot("frame");
  const before = await geometry(s.xid);
  // The right edge is GTK's own resize border.
  const edgeX = before.x + before.width - 2, midY = before.y + Math.floor(before.height / 2);
  await rig.xdotool("mousemove", "--sync", String(edgeX), String(midY), "mousedown", "1");
  await rig.xdotool("mousemove", "--sync", String(edgeX + 120), String(midY), "mouseup", "1");
  const resized = await waitUntil("the window to grow", async () => {
    const g = await geometry(s.xid);
    return g.width > before.width + 60 && g;
  });

  // A press in the page, then the page asks for the drag, as its title strip does.
  const grabX = resized.x + 200, grabY = resized.y + 20;
  await rig.xdotool("mousemove", "--sync", String(grabX), String(grabY), "mousedown", "1");
  assert.deepEqual(await rig.invoke("plugin:window|start_dragging"), { ok: true, value: null });
  await rig.xdotool("mousemove", "--sync", String(grabX + 150), String(grabY + 90));
  await rig.xdotool("mousemove", "--sync", String(grabX + 160), String(grabY + 100), "mouseup", "1");
  await waitUntil("the window to move", async () => {
    const g = await geometry(s.xid);
    return g.x >= resized.x + 100 && g.y >= resized.y + 50;
  });
});

test("closing the main window keeps the program running, out of sight", async () => {
  assert.equal((await rig.invoke("plugin:window|close")).ok, true);
  // No tray host here: the window is minimized, which unmaps it under openbox.
  await waitUntil("the window to leave the screen", async () => (await shot("closed", 0)).status === 1);
  await waitUntil("the program to see its window minimized",
    async () => (await rig.invoke("plugin:window|is_minimized")).value === true);
  assert.equal(rig.exited(), null);
  // A plain second launch brings it back and ends at once.
  assert.equal(await rig.launch([]), 0);
  const back = await shot("back");
  assert.equal(back.status, 0, JSON.stringify(back));
});

test("a --hidden start maps nothing until a plain second launch", async () => {
  await rig.restart({ args: ["--hidden"] });
  await rig.page.waitFor("return document.readyState === 'complete'");
  assert.equal((await shot("hidden", 1)).status, 1, "no window on the screen");
  assert.equal(await rig.launch(["--hidden"]), 0);
  assert.equal((await shot("still-hidden", 1)).status, 1, "a hidden hand-over shows nothing");
  assert.equal(await rig.launch([]), 0);
  assert.equal((await shot("shown")).status, 0);
});

test("with close-to-tray off, closing the main window quits with status 0", async () => {
  await rig.restart({ args: [] });
  assert.deepEqual(await rig.invoke("set_close_to_tray", { enabled: false }), { ok: true, value: null });
  // The program may end before the page's call returns.
  await rig.invoke("plugin:window|close").catch(() => {});
  assert.equal(await rig.programExited(), 0);
});

test("quit_app ends the program with status 0", async () => {
  await rig.restart({ args: [] });
  await rig.invoke("quit_app").catch(() => {});
  assert.equal(await rig.programExited(), 0);
});
