// The real application with a desktop tray host on its session bus: the page's items on the tray
// icon, closing the main window hides it and the tray's "open" brings it back, and the tray's
// "quit" ends the program with status 0.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startRig, waitUntil } from "./rig.mjs";

// run.sh over every file runs this one only when given the stand-in's program.
const skip = process.env.HALVANE_TRAY_HOST ? false : "no stand-in tray host (HALVANE_TRAY_HOST)";
let rig;
before(async () => { if (!skip) rig = await startRig({ trayHost: true }); });
after(async () => { if (rig) await rig.stop(); });

const shot = (name, wait) => rig.xshot("main", join(rig.dirs.shots, name + ".png"), wait);
const windowIs = async (what) => (await rig.invoke(`plugin:window|is_${what}`)).value;

test("the tray icon carries open, copy address and quit", { skip }, async () => {
  const labels = await waitUntil("the page's tray items", async () => {
    const l = await rig.tray.labels();
    return l.length > 0 && l;
  });
  assert.equal(labels.length, 4, JSON.stringify(labels));
  assert.equal(labels[2], "-");
  assert.match(labels[0], /Halvane/);
});

test("closing the main window hides it, and the tray's open shows it again", { skip }, async () => {
  assert.equal((await shot("first")).status, 0);
  assert.equal((await rig.invoke("plugin:window|close")).ok, true);
  await waitUntil("the window to hide", async () => (await windowIs("visible")) === false);
  assert.equal(await windowIs("minimized"), false, "hidden, not minimized");
  assert.equal((await shot("closed", 0)).status, 1, "nothing on the screen");
  assert.equal(rig.exited(), null);

  const [open] = await rig.tray.labels();
  assert.ok(await rig.tray.click(open));
  const back = await shot("back");
  assert.equal(back.status, 0, JSON.stringify(back));
});

test("the tray's quit ends the program with status 0", { skip }, async () => {
  const labels = await rig.tray.labels();
  assert.ok(await rig.tray.click(labels.at(-1)));
  assert.equal(await rig.programExited(), 0);
});
