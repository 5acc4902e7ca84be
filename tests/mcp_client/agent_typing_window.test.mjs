// An agent typing, pressing keys and looking through a real session: the GTK agent window (still,
// dropping the letter q) on a desktop with the layouts us,ru, a host with the clipboard bridge,
// the window's accessibility on a private session bus. The cases run in order on one rig.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { run, start, waitUntil } from "../app/rig.mjs";
import { startAgentRig } from "./agent_rig.mjs";

let rig;
let bus;
let busEnv;
let windowLines; // the agent window, started with the rig
let shown; // the window's elements as inspect first listed them (they do not move)
const started = []; // children this file started beside the rig, ended by pid

// A private session bus: GTK starts the accessibility bus and registry on it for the window, and
// the host reads them there.
function startBus() {
  return new Promise((resolve, reject) => {
    const child = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
    createInterface({ input: child.stdout }).once("line", (address) => resolve({ child, address }));
    child.once("error", reject);
  });
}

before(async () => {
  bus = await startBus();
  busEnv = { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: "0", GTK_A11Y: "" };
  rig = await startAgentRig({
    desktop: null,
    hosts: [{ key: "office", name: "Office", agents: true, args: ["--clipboard"], env: busEnv }],
    beforeHosts: async ({ display, env, dirs }) => {
      assert.equal((await run("setxkbmap", ["-display", display, "-layout", "us,ru"], env)).status, 0);
      const window = start(process.env.HALVANE_AGENT_WINDOW, ["--still", "--drop-letter", "q"],
        { env: { ...env, ...busEnv, HOME: dirs.home } });
      started.push(window);
      await window.line(/^ready$/, 20_000);
      windowLines = window;
    },
  });
});
after(async () => {
  for (const c of started.reverse()) {
    c.kill();
    await c.exited;
  }
  await rig?.stop();
  bus?.child.kill();
});

const env = () => ({ ...rig.env, ...busEnv, HOME: rig.dirs.home });
// The window's output from line `from` on.
const windowSays = (re, from = 0, ms = 20_000) => windowLines.line(re, ms, from);
const mark = () => windowLines.mark();
const windowOut = (from) => windowLines.out.split("\n").slice(from);

async function act(actions, screenshot = "never") {
  return rig.client.callTool({ name: "act", arguments: { session: rig.session, actions, screenshot } }, undefined,
    { timeout: 60_000 });
}
const first = (r) => r.structuredContent.results[0];
const texts = (r) => r.content.filter((c) => c.type === "text").map((c) => c.text).join("\n");
const images = (r) => r.content.filter((c) => c.type === "image");

// The window's elements with their boxes in screenshot pixels, once the list has the OK button
// and the Wrap check box: a slow answer lists only part of them, as its status says.
async function elements() {
  let r;
  await waitUntil("inspect to list the OK button and the Wrap check box", async () => {
    r = await act([{ action: "inspect" }]);
    assert.equal(first(r).ok, true, JSON.stringify(r));
    return ["OK", "Wrap"].every((name) => first(r).elements.some((e) => e.name === name));
  });
  return first(r);
}
const centre = (e) => [Math.round((e.box[0] + e.box[2]) / 2), Math.round((e.box[1] + e.box[3]) / 2)];
const named = (list, name) => list.elements.find((e) => e.name === name);
// The entries are not listed: they are the two rows above the OK button, in the Wrap column.
function entry(list, row) {
  const ok = named(list, "OK");
  const wrap = named(list, "Wrap");
  const h = ok.box[3] - ok.box[1];
  const y = Math.round(ok.box[1] - h * (row === "Name" ? 1.5 : 0.5));
  return { box: [wrap.box[0], y - Math.round(h / 3), wrap.box[2], y + Math.round(h / 3)] };
}

// Output of `xclip -o` on the CLIPBOARD.
async function clipboardOut() {
  return (await run("xclip", ["-selection", "clipboard", "-o"], env())).stdout;
}
// Puts the text on the CLIPBOARD: xclip stays in front as its owner until another takes it.
async function clipboardPut(text) {
  const child = start("xclip", ["-quiet", "-selection", "clipboard", "-i"], { env: env() });
  started.push(child);
  child.stdin.end(text);
  await waitUntil(`the CLIPBOARD to hold ${text}`, async () => (await clipboardOut()) === text);
  return child;
}
test("type: accented letters and an emoji go over and read back", async () => {
  const from = mark();
  const r = await act([{ action: "type", text: "héllo 😀" }]);
  assert.equal(first(r).ok, true, JSON.stringify(r));
  await windowSays(/^text héllo 😀$/, from);
  if (lateField.test(first(r).unchecked ?? "")) {
    // A late field: the words went over; the check itself is the append case's.
    console.log(`# type: the field came late: ${JSON.stringify(first(r))}`);
  } else {
    assert.equal(first(r).checked, true, JSON.stringify(first(r)));
  }
});

test("key: a chord to the named window, and nothing to another one", async () => {
  const r = await act([{ action: "key", text: "ctrl+a", window: "Agent test" }]);
  assert.equal(first(r).ok, true, JSON.stringify(r));
  const from = mark();
  const wrong = await act([{ action: "key", text: "x", window: "Firefox" }]);
  assert.equal(first(wrong).code, "wrong_window", JSON.stringify(wrong));
  // The selection stands: typing over it replaces the whole text.
  assert.equal((await run("xdotool", ["type", "zz"], env())).status, 0);
  await windowSays(/^text zz$/, from);
  assert.equal(windowOut(from).some((l) => l.startsWith("text ") && l.includes("x", 5)), false,
    windowOut(from).join("\n"));
});

// The entry always has the focus here, so a field the host did not tell (in time, or at all: a
// read that any of its calls went unanswered in tells nothing) is a late read: on a loaded machine
// the window answers the host's accessibility calls past their short waits. Such a case is run
// again from its start (`again` puts the window back), at most eight times. A read the host tells
// is whole, so another element, a read-only entry or one without its caret is a failure.
const lateField = new RegExp(["did not tell its field", "nothing there has the focus"].join("|"));
class Late extends Error {}
function onTime(result) {
  if (lateField.test(result.unchecked ?? "")) throw new Late(JSON.stringify(result));
  return result;
}
async function retried(what, again, body) {
  for (let i = 0; ; ++i) {
    try {
      return await body();
    } catch (e) {
      if (!(e instanceof Late) || i === 7) throw e;
      console.log(`# ${what}: the field came late (${e.message}), again`);
      await again();
    }
  }
}

// Until the host tells the entry's text after a key (End: the caret to the end, nothing else).
const entryReads = (value) => waitUntil(`the host to tell the entry holds ${value}`, async () =>
  (await act([{ action: "key", text: "End" }])).structuredContent.front?.field?.value === value);

test("type: refused beside the person's text, typed after it with append", async () => {
  const person = async () => {
    const from = mark();
    assert.equal((await run("xdotool", ["key", "ctrl+a", "type", "zz"], env())).status, 0);
    await windowSays(/^text zz$/, from);
    await entryReads("zz");
  };
  await entryReads("zz");
  await retried("append", person, async () => {
    const from = mark();
    const refused = await act([{ action: "type", text: "abc" }]);
    if (first(refused).ok) onTime(first(refused));
    assert.equal(first(refused).code, "field_not_empty", JSON.stringify(refused));
    const appended = await act([{ action: "type", text: "abc", append: true }]);
    assert.equal(first(appended).ok, true, JSON.stringify(appended));
    await windowSays(/^text zzabc$/, from);
    assert.equal(onTime(first(appended)).checked, true, JSON.stringify(first(appended)));
    assert.equal(windowOut(from).filter((l) => l.startsWith("text ")).every((l) => l.startsWith("text zz")), true);
  });
});

test("type: a dropped letter is a mismatch, with a screenshot", async () => {
  await retried("mismatch", async () => {}, async () => {
    const from = mark();
    const r = await act([{ action: "key", text: "ctrl+a" }, { action: "type", text: "quiz" }], "auto");
    await windowSays(/^text uiz$/, from).catch((e) => {
      throw new Error(`${e.message} after ${JSON.stringify(r.structuredContent)}`);
    });
    const failed = r.structuredContent.results[1];
    if (failed.ok) onTime(failed);
    assert.equal(failed.code, "text_mismatch", JSON.stringify(r));
    assert.match(failed.error, /^the field reads "uiz", not "quiz"/);
    assert.equal(images(r).length, 1, texts(r));
  });
});

test("layout ru, then US keys, then ru again", async () => {
  const switched = await act([{ action: "layout", language: "ru" }]);
  assert.equal(first(switched).ok, true, JSON.stringify(switched));
  assert.equal(first(switched).layout, "ru", JSON.stringify(switched));
  const from = mark();
  // Over the whole entry, whatever an earlier case left in it.
  const typed = await act([{ action: "key", text: "ctrl+a" }, { action: "type", text: "hello", method: "keys" }]);
  const keys = typed.structuredContent.results[1];
  assert.equal(keys.ok, true, JSON.stringify(typed));
  assert.equal(keys.method, "keys");
  await windowSays(/^text .*hello$/, from);
  const after = await act([{ action: "layout" }]);
  assert.equal(first(after).layout, "ru", JSON.stringify(after));
});

test("paste: the user's clipboard is theirs again afterwards", async () => {
  const owner = await clipboardPut("user words");
  // The viewer's record of the host's clipboard has it.
  await waitUntil("the agent's record of the clipboard", async () => {
    const r = await act([{ action: "clipboard_read" }]);
    return first(r).ok && JSON.stringify(r).includes("user words");
  });
  const list = await elements();
  shown = list;
  const ok = named(list, "OK");
  assert.ok(ok, JSON.stringify(list.elements));
  const pasted = await act([{ action: "left_click", coordinate: centre(ok) },
    { action: "type", text: "agent words", method: "paste" }]);
  assert.equal(pasted.structuredContent.results[1].method, "paste", JSON.stringify(pasted));
  await waitUntil("the user's words back", async () => (await clipboardOut()) === "user words");

  const name = entry(list, "Name");
  const long = "abcdefghij".repeat(200) + "x";
  const from = mark();
  const auto = await act([{ action: "left_click", coordinate: centre(name) }, { action: "key", text: "ctrl+a" },
    { action: "type", text: long }]);
  const typed = auto.structuredContent.results[2];
  assert.equal(typed.ok, true, JSON.stringify(auto.structuredContent));
  assert.equal(typed.method, "paste");
  await windowSays(new RegExp(`^text ${long}$`), from);
  await waitUntil("the user's words back after the long paste", async () => (await clipboardOut()) === "user words");
  owner.kill();
});

test("type into the password entry: not read back", async () => {
  const list = await elements();
  const password = entry(list, "Password");
  await retried("password", async () => {}, async () => {
    const r = await act([{ action: "left_click", coordinate: centre(password) }, { action: "type", text: "x" }]);
    const typed = onTime(r.structuredContent.results[1]);
    assert.equal(typed.ok, true, JSON.stringify(r));
    assert.equal(typed.checked, false);
    assert.equal(typed.unchecked, "a password field: its text is not read");
  });
});

test("inspect lists the button and the check box; a click by ref turns it", async () => {
  const list = await elements();
  assert.ok(named(list, "OK"), JSON.stringify(list.elements));
  const wrap = named(list, "Wrap");
  assert.ok(wrap, JSON.stringify(list.elements));
  const from = mark();
  const r = await act([{ action: "left_click", ref: wrap.ref }]);
  assert.equal(first(r).ok, true, JSON.stringify(r));
  await windowSays(/^toggled Wrap 0$/, from);
});

test("zoom of the entry, and the pointer where it clicked", async () => {
  const name = entry(shown, "Name");
  const z = await act([{ action: "zoom", region: name.box }]);
  assert.equal(first(z).ok, true, JSON.stringify(z));
  const [image] = images(z);
  assert.equal(image.mimeType, "image/png");
  const at = centre(name);
  const r = await act([{ action: "left_click", coordinate: at }, { action: "cursor_position" }]);
  const where = r.structuredContent.results[1].coordinate;
  assert.ok(Math.abs(where[0] - at[0]) <= 1 && Math.abs(where[1] - at[1]) <= 1, JSON.stringify(r.structuredContent));
});

test("wait_for on a still window: unchanged either way, after the whole wait", async () => {
  for (const until of ["change", "settled"]) {
    const t0 = Date.now();
    const r = await act([{ action: "wait_for", until, timeout_ms: 800 }]);
    const took = Date.now() - t0;
    assert.equal(first(r).ok, true, JSON.stringify(r));
    assert.equal(first(r).changed, false, `${until}: ${JSON.stringify(first(r))}`);
    assert.ok(took >= 800, `${until} took ${took} ms`);
  }
});

test("a terminal in front: the pasted line lands, unchecked", async () => {
  const file = join(rig.dirs.root, "typed.txt");
  writeFileSync(file, "");
  // The terminal parses its command line again: the redirection goes in a script.
  const script = join(rig.dirs.root, "cat.sh");
  writeFileSync(script, `exec cat > '${file}'\n`);
  const term = start("xfce4-terminal", ["--disable-server", "--title", "Typing here", "-x", "sh", script],
    { env: env() });
  started.push(term);
  // The host tells the terminal is in front.
  await waitUntil("the terminal in front", async () => {
    const r = await act([{ action: "cursor_position" }]);
    return /xfce4-terminal/i.test(r.structuredContent.front?.app ?? "");
  });
  const r = await act([{ action: "type", text: "from the agent\n", method: "paste" }]);
  assert.equal(first(r).ok, true, JSON.stringify(r));
  assert.equal(first(r).checked, false);
  assert.equal(first(r).unchecked, "a terminal is in front: check its screen");
  await waitUntil(`${file} to hold the line after ${JSON.stringify(r)}`, () => readFileSync(file, "utf8") === "from the agent\n");
});

test("switch_display to a half-screen monitor: the screenshot is its size", async () => {
  for (const [name, geometry] of [["left", "960/254x1080/286+0+0"], ["right", "960/254x1080/286+960+0"]])
    assert.equal((await run("xrandr", ["--setmonitor", name, geometry, "none"], env())).status, 0);
  // The host numbers displays primary first, then from the left: "right" is 2 whether the
  // whole-screen monitor counts as primary or not.
  const r = await act([{ action: "switch_display", display: 2 }, { action: "screenshot" }]);
  assert.equal(r.structuredContent.results[1].ok, true, JSON.stringify(r.structuredContent));
  await waitUntil("a 960x1080 screenshot", async () => {
    const shot = await act([{ action: "screenshot" }]);
    return /\b960x1080\b/.test(texts(shot));
  });
});
