// The agent's file tools and clipboard actions on a real session, through the official MCP client:
// one host on the test display with its clipboard mirrored and dropped files going into a folder
// of the test's, the GTK agent window in front holding "copy me", the application side in a
// private home. What the host "copies" is owned by xclip processes this file starts and ends.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { deflateSync } from "node:zlib";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, relative } from "node:path";
import { jpegSize, startAgentRig } from "./agent_rig.mjs";

const MiB = 1024 * 1024;
const QUARANTINE = "user.halvane.quarantine";

let rig;
let host; // files that exist on the host's side only: what it copies
let drops; // where the host puts files dropped on its screen
let place; // the host's file place: the agent's uploads show in its mount, DIR/m
const owners = new Set(); // xclip processes owning the host's clipboard
let tmpfs = null;

before(async () => {
  host = mkdtempSync(join(tmpdir(), "halvane-host-files-"));
  drops = mkdtempSync(join(tmpdir(), "halvane-drops-"));
  place = mkdtempSync(join(tmpdir(), "halvane-place-"));
  const extension = process.env.HALVANE_FILES_EXTENSION;
  rig = await startAgentRig({
    desktop: "agent_window",
    desktopArgs: ["--text", "copy me"],
    hosts: [{ key: "office", name: "Office", agents: true, env: { ZENTRA_DROP_DIR: drops },
      args: ["--clipboard", "--place", place, "--place-peer", extension, "--place-mount"] }],
  });
});

after(async () => {
  for (const child of owners) child.kill();
  if (tmpfs) spawnSync("umount", [tmpfs]);
  await rig?.stop();
  if (place) spawnSync("fusermount3", ["-u", "-z", join(place, "m")]);
  for (const d of [host, drops, place]) if (d) rmSync(d, { recursive: true, force: true });
});

const home = (...parts) => join(rig.dirs.home, ...parts);

// A tool call on the rig's session; `progress` collects the call's progress notifications.
function call(name, args = {}, progress = null) {
  return rig.client.callTool({ name, arguments: { session: rig.session, ...args } }, undefined, {
    timeout: 120_000,
    ...(progress ? { onprogress: (p) => progress.push(p), resetTimeoutOnProgress: true } : {}),
  });
}

const act = (actions) => call("act", { actions, screenshot: "never" });

// The structured result of the batch's one action, and the blocks after its summary line.
async function one(action) {
  const r = await act([action]);
  const result = r.structuredContent.results[0];
  return { r, result, blocks: r.content.slice(1) };
}

function errorOf(r) {
  assert.equal(r.isError, true, JSON.stringify(r));
  return `${r.structuredContent.error}: ${r.structuredContent.message}`;
}

// Waits for `found` to give something truthy, asking again until `ms` have passed.
async function until(what, found, ms = 20_000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await found();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// What the host's clipboard gives for `target` (plain text when none).
function hostClipboard(target = null) {
  const r = spawnSync("xclip", ["-o", "-selection", "clipboard", ...(target ? ["-t", target] : [])],
    { env: rig.env, maxBuffer: 64 * MiB });
  return r.status === 0 ? r.stdout : Buffer.alloc(0);
}

// Copies on the host as a program there does: xclip owns the clipboard with `bytes` of `type` until
// another copy takes over; answers once the display gives them back.
async function hostCopy(bytes, type = null) {
  const child = spawn("xclip", ["-quiet", "-selection", "clipboard", ...(type ? ["-t", type] : [])],
    { env: rig.env, stdio: ["pipe", "ignore", "ignore"] });
  owners.add(child);
  child.once("exit", () => owners.delete(child));
  child.stdin.end(bytes);
  await until(`the host's clipboard to hold the ${type ?? "text"}`, () => hostClipboard(type).equals(Buffer.from(bytes)));
}

const uriList = (paths) => paths.map((p) => `file://${p}\r\n`).join("");

// The remote clipboard as the agent reads it, until `found` holds for the read's result.
const remoteClipboard = (what, found) => until(what, async () => {
  const { result, blocks } = await one({ action: "clipboard_read" });
  return result.ok && found(result, blocks) ? { result, blocks } : null;
});

// Waits for the host's copy of `paths` to reach the agent's record of the remote clipboard: the
// host announces a copy a moment after it happened.
const remoteFiles = (paths) => {
  const names = paths.map((p) => basename(p));
  return remoteClipboard(`the host's copy of ${names.join(", ")}`, (res) => res.kind === "files" &&
    JSON.stringify(res.items?.map?.((i) => i.name)) === JSON.stringify(names));
};

// Every file under `dir`, relative to it, sorted.
function filesUnder(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => !e.isDirectory())
    .map((e) => relative(dir, join(e.path, e.name)))
    .sort();
}

function xattr(path) {
  const r = spawnSync("python3", ["-c", "import os,sys; print(os.getxattr(sys.argv[1], sys.argv[2]).decode())", path, QUARANTINE]);
  return r.status === 0 ? r.stdout.toString().trim() : null;
}

// A PNG of the given size: a gradient, so that the picture is not one flat colour.
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      raw[row + 1 + x * 3] = (x * 255) / width;
      raw[row + 2 + x * 3] = (y * 255) / height;
      raw[row + 3 + x * 3] = 128;
    }
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

// `size` bytes that no block of which repeats at the same offset: a random MiB written over and
// over, each time shifted by one byte (cheaper than that many random bytes on a busy machine).
function sized(size) {
  const block = randomBytes(MiB + 1);
  const out = Buffer.alloc(size);
  for (let at = 0, n = 0; at < size; n++) at += block.copy(out, at, n % MiB);
  return out;
}

const transferOf = (progress) => progress.map((p) => /^transfer (t\d+)$/.exec(p.message ?? "")?.[1]).find(Boolean);

test("a project dropped on the host's screen arrives without its hidden parts and links", async () => {
  const proj = home("Halvane", "proj");
  mkdirSync(join(proj, "sub"), { recursive: true });
  mkdirSync(join(proj, ".git"), { recursive: true });
  writeFileSync(join(proj, "a.txt"), "alpha\n");
  writeFileSync(join(proj, "sub", "b.bin"), randomBytes(MiB));
  writeFileSync(join(proj, ".env"), "SECRET=1\n");
  writeFileSync(join(proj, ".git", "config"), "[core]\n");
  symlinkSync("/etc", join(proj, "etc"));

  const shot = await act([{ action: "screenshot" }]);
  assert.equal(shot.isError, false, JSON.stringify(shot));
  const r = await call("upload_files", { paths: ["~/Halvane/proj"], drop_at: [683, 384] });
  assert.equal(r.isError, false, JSON.stringify(r));
  assert.match(r.content[0].text, /^t\d+: Done$/);
  assert.deepEqual(filesUnder(drops), ["proj/a.txt", "proj/sub/b.bin"]);
  for (const f of ["a.txt", "sub/b.bin"]) assert.ok(readFileSync(join(drops, "proj", f)).equals(readFileSync(join(proj, f))), f);
});

test("hidden, outside and missing paths are refused before anything is offered", async () => {
  const cases = [
    ["~/Halvane/proj/.env", "~/Halvane/proj/.env: hidden and system folders are never sent"],
    ["/etc/hostname", "/etc/hostname: outside the folders the user allows (project, Downloads, Desktop, ~/Halvane, the ones added in Halvane)"],
    ["~/Halvane/missing.txt", "~/Halvane/missing.txt: not found"],
  ];
  for (const [path, text] of cases) {
    const r = await call("upload_files", { paths: ["~/Halvane/proj/a.txt", path] });
    assert.equal(errorOf(r), `path_not_allowed: ${text}`, path);
  }
});

test("a clipboard upload waits on the host's clipboard to be pasted", async () => {
  const r = await call("upload_files", { paths: ["~/Halvane/proj/a.txt", "~/Halvane/proj/sub"] });
  assert.equal(r.isError, false, JSON.stringify(r));
  const id = r.structuredContent.transfer;
  assert.equal(r.content[0].text, `2 item(s) are the remote clipboard now (${id}): paste them where they belong (ctrl+v on Windows and Linux, cmd+v on macOS).`);
  assert.deepEqual(r.structuredContent, { items: 2, state: "ready_to_paste", transfer: id });
  // The host's file manager pastes them from its file place.
  const listed = await until("the host to list the uploaded items", () => {
    const names = hostClipboard("text/uri-list").toString().split(/\r?\n/).filter(Boolean).map((u) => basename(decodeURIComponent(u)));
    return names.length === 2 ? names : null;
  });
  assert.deepEqual(listed.sort(), ["a.txt", "sub"]);
});

test("files copied on the host come down with progress, equal and marked", async () => {
  const big = join(host, "big.bin");
  writeFileSync(big, sized(64 * MiB));
  const docs = join(host, "docs");
  mkdirSync(join(docs, "inner"), { recursive: true });
  writeFileSync(join(docs, "x.txt"), "x\n");
  writeFileSync(join(docs, "inner", "y.bin"), randomBytes(4096));
  await hostCopy(uriList([big, docs]), "text/uri-list");
  await remoteFiles([big, docs]);

  const progress = [];
  const r = await call("download_files", {}, progress);
  assert.equal(r.isError, false, JSON.stringify(r));
  const folder = r.structuredContent.folder;
  assert.equal(r.content[0].text, `Saved 2 item(s) into ${folder}`);
  const id = transferOf(progress);
  assert.ok(progress.some((p) => p.message === `transfer ${id}` && p.total && p.progress < p.total), JSON.stringify(progress));

  assert.deepEqual(filesUnder(folder), ["big.bin", "docs/inner/y.bin", "docs/x.txt"]);
  for (const f of ["big.bin", "docs/x.txt", "docs/inner/y.bin"]) {
    assert.equal(spawnSync("cmp", [join(folder, f), join(host, f)]).status, 0, `${f} arrived whole`);
    assert.ok(xattr(join(folder, f)), `${f} is marked`);
  }
  assert.ok(xattr(join(folder, "docs")), "the folder is marked");
});

test("a download cancelled by a second call ends the first one's wait and leaves no part file", async () => {
  const huge = join(host, "huge.bin");
  writeFileSync(huge, sized(256 * MiB));
  await hostCopy(uriList([huge]), "text/uri-list");
  await remoteFiles([huge]);

  const status = await rig.page.call("mcp_status");
  const computer = join(status.download_dir, "Office");
  const before = readdirSync(computer).sort();
  const progress = [];
  const waiting = call("download_files", {}, progress);
  // The transfer's number: from the call's progress, or from a batch's list of running transfers.
  const id = await until("the download's number", async () => {
    const seen = transferOf(progress);
    if (seen) return seen;
    const r = await act([{ action: "wait", duration: 0 }]);
    return r.content.map((b) => /^download (t\d+):/.exec(b.text ?? "")?.[1]).find(Boolean);
  });
  const cancelled = await call("download_files", { transfer: id, cancel: true });
  assert.equal(cancelled.content[0].text, `${id} cancelled`);
  assert.deepEqual(cancelled.structuredContent, { state: "cancelled", transfer: id });
  const r = await waiting;
  assert.equal(errorOf(r), `transfer_failed: ${id} ended: Cancelled `);
  // The cancelled download's folder goes once the engine has let go of its partial file.
  await until("the cancelled download's folder to go", () => JSON.stringify(readdirSync(computer).sort()) === JSON.stringify(before));
  assert.deepEqual(filesUnder(status.download_dir).filter((f) => f.endsWith(".part")), []);
});

test("a download that does not fit leaves the chosen folder in place", async () => {
  tmpfs = join(rig.dirs.root, "small");
  mkdirSync(tmpfs);
  const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", "size=64m", "tmpfs", tmpfs]);
  assert.equal(mounted.status, 0, mounted.stderr?.toString());
  const chosen = join(tmpfs, "chosen");
  mkdirSync(chosen);
  await rig.page.call("mcp_set_folders", { uploadRoots: [], downloadDir: chosen });
  try {
    const file = join(host, "mid.bin");
    writeFileSync(file, sized(32 * MiB));
    await hostCopy(uriList([file]), "text/uri-list");
    await remoteFiles([file]);
    const r = await call("download_files", {});
    assert.equal(errorOf(r), "disk_full: 32 MB do not fit on this computer with 1 GB to spare");
    await until("the emptied folders to go", () => readdirSync(chosen).length === 0);
    assert.ok(existsSync(chosen), "the chosen folder stays");
  } finally {
    await rig.page.call("mcp_set_folders", { uploadRoots: [] });
  }
});

test("clipboard_read brings text, long text, a picture and copied files", async () => {
  await hostCopy("from the host");
  const short = await remoteClipboard("the host's text", (res, blocks) => blocks[0]?.text === "from the host");
  assert.deepEqual({ kind: short.result.kind, length: short.result.length }, { kind: "text", length: 13 });

  const long = "0123456789".repeat(30_000);
  await hostCopy(long);
  const kept = await remoteClipboard("the long text", (res) => res.kind === "text" && res.length === long.length);
  assert.match(basename(kept.result.file), /^clipboard-.*\.txt$/);
  assert.equal(readFileSync(kept.result.file, "utf8"), long);
  assert.ok(kept.blocks[0].text.endsWith(`Its beginning:\n${long.slice(0, 2048)}`));

  await hostCopy(png(1920, 1080), "image/png");
  const picture = await remoteClipboard("the picture", (res) => res.kind === "picture");
  assert.deepEqual({ width: picture.result.width, height: picture.result.height }, { width: 1366, height: 768 });
  assert.equal(picture.blocks[0].mimeType, "image/jpeg");
  assert.deepEqual(jpegSize(Buffer.from(picture.blocks[0].data, "base64")), { width: 1366, height: 768 });
  const saved = await one({ action: "clipboard_read", save: true });
  assert.equal(saved.result.kind, "picture", JSON.stringify(saved.result));
  assert.match(basename(saved.result.file), /^clipboard-.*\.png$/);
  assert.ok(xattr(saved.result.file), "the kept picture is marked");
  assert.deepEqual(readdirSync(join(rig.dirs.app, "cache", "agent-clip")), []);

  const one1 = join(host, "one.txt");
  const two = join(host, "two.txt");
  writeFileSync(one1, "1");
  writeFileSync(two, "2");
  await hostCopy(uriList([one1, two]), "text/uri-list");
  const files = await remoteFiles([one1, two]);
  assert.equal(files.blocks[0].text, "2 item(s) copied there: one.txt, two.txt. download_files saves them on this computer.");
});

test("a copy in the batch is read back by the same batch", async () => {
  const r = await act([{ action: "key", text: "ctrl+a" }, { action: "key", text: "ctrl+c" }, { action: "clipboard_read" }]);
  assert.equal(r.isError, false, JSON.stringify(r));
  const read = r.structuredContent.results[2];
  assert.deepEqual({ kind: read.kind, length: read.length }, { kind: "text", length: 7 });
  assert.ok(r.content.some((b) => b.text === "copy me"), JSON.stringify(r.content));
});

test("clipboard_write puts text, files and a picture on the host's clipboard", async () => {
  const text = await one({ action: "clipboard_write", text: "written by the agent" });
  assert.equal(text.result.ok, true, JSON.stringify(text.result));
  await until("the host to hold the agent's text", () => hostClipboard().toString() === "written by the agent");

  const files = await one({ action: "clipboard_write", file_paths: ["~/Halvane/proj/a.txt"] });
  assert.equal(files.result.ok, true, JSON.stringify(files.result));
  assert.equal(files.result.kind, "files");
  // Waiting on it would take the whole wait: a paste there is the only thing that moves it on.
  assert.ok(files.r.content.some((b) => b.text?.startsWith(`upload ${files.result.transfer}: `)), JSON.stringify(files.r.content));
  await until("the host to list the agent's file", () => /\/a\.txt\r?\n/.test(hostClipboard("text/uri-list").toString()));

  writeFileSync(home("Halvane", "shot.png"), png(320, 200));
  const picture = await one({ action: "clipboard_write", image_path: "~/Halvane/shot.png" });
  assert.equal(picture.result.ok, true, JSON.stringify(picture.result));
  await until("the host to offer a PNG", () => hostClipboard("TARGETS").toString().split("\n").includes("image/png"));
});

test("the journal holds the file calls with their outcomes", async () => {
  const entries = await rig.page.call("mcp_journal", { limit: 500 });
  const words = (action) => entries.filter((e) => e.action === action).map((e) => e.result);
  assert.deepEqual(words("upload_files"), ["done", "error", "error", "error", "ready_to_paste"]);
  assert.deepEqual(words("download_files"), ["done", "cancelled", "error", "error"]);
});
