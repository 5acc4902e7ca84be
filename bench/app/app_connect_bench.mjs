// app_connect_bench: the real program's connect against the endpoint tool's own viewer, in the same
// run and on the same pattern host (1280x720, loopback, the rig's rendezvous service).
//   app_connect first_picture_ms= tool_ms= ratio=
//       median of 5: the program's password submitted -> the first X-level frame of more than one
//       colour where its remote screen lies; `halvane-endpoint viewer --show --password-stdin`
//       started -> the first such frame of its window. Both read the same five points of the
//       screen with halvane-xshot, so the reading's own cost is in both figures.
// Runs in the real-program rig: tests/app/run.sh APP RENDEZVOUS ACCOUNT XSHOT this file, with
// HALVANE_ENDPOINT set (bench/README.md has the command).
import { test, before, after } from "node:test";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { run, startRig, waitUntil } from "../../tests/app/rig.mjs";
import { signUpThroughScreen } from "../../tests/app/sign_up.mjs";

const ROUNDS = 5;
const PASSWORD = "secret-42";
const byId = (id) => `[data-testid="${id}"]`;
let rig;
let host;
const dirs = [];

const tempDir = (name) => {
  const d = mkdtempSync(join(tmpdir(), name));
  dirs.push(d);
  return d;
};

// A child whose stdout lines resolve `line(re)`.
function child(cmd, args, input) {
  const p = spawn(cmd, args, { stdio: ["pipe", "pipe", "ignore"], env: { ...process.env, DISPLAY: rig.display } });
  p.stdin.end(input);
  const lines = [];
  const waiting = [];
  createInterface({ input: p.stdout }).on("line", (l) => {
    lines.push(l);
    for (const w of waiting.splice(0)) if (!w(l)) waiting.push(w);
  });
  p.line = (re) => new Promise((resolve) => {
    const hit = lines.find((l) => re.test(l));
    if (hit) return resolve(hit);
    waiting.push((l) => re.test(l) && (resolve(l), true));
  });
  p.exited = new Promise((r) => p.once("exit", r));
  return p;
}

before(async () => {
  rig = await startRig();
  host = child(process.env.HALVANE_ENDPOINT, ["host", "--rv", rig.services.rv, "--state", tempDir("halvane-bench-host-"),
    "--pattern", "1280x720", "--password-stdin", "--ask", "none"], `${PASSWORD}\n`);
  host.id = (await host.line(/^status 1 /)).slice(9).replace(/\D/g, "");
  await signUpThroughScreen(rig, "bench@example.org", "a long enough passphrase");
});
after(async () => {
  host?.kill("SIGTERM");
  if (rig) await rig.stop();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

async function geometry(xid) {
  const r = await rig.xdotool("getwindowgeometry", "--shell", String(parseInt(xid, 16)));
  const v = Object.fromEntries(r.stdout.trim().split("\n").map((l) => l.split("=")).map(([k, n]) => [k, +n]));
  return { x: v.X, y: v.Y, width: v.WIDTH, height: v.HEIGHT };
}

// Whether the screen shows more than one colour at five points of the rectangle (inset 4 px).
async function pictured(r) {
  const points = [[0.5, 0.5], [0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]];
  const seen = new Set();
  for (const [fx, fy] of points) {
    const px = Math.round(r.x + 4 + (r.width - 8) * fx);
    const py = Math.round(r.y + 4 + (r.height - 8) * fy);
    seen.add((await run(process.env.HALVANE_XSHOT, ["--pixel", `${px},${py}`], { ...process.env, DISPLAY: rig.display })).stdout);
  }
  return seen.size > 1;
}

const has = (id) => rig.page.exec(`return !!document.querySelector('${byId(id)}');`);
let origin = null;

async function appRound() {
  await waitUntil("the connect box", () => has("connect-input"), 30_000);
  await rig.page.type(byId("connect-input"), `${"\uE003".repeat(16)}${host.id}\uE007`);
  await waitUntil("the password prompt", () => has("password-input"), 30_000);
  await rig.page.type(byId("password-input"), PASSWORD);
  if (!origin) origin = await geometry((await rig.xshot("main", join(rig.dirs.shots, "main.png"))).xid);
  const start = performance.now();
  await rig.page.click(byId("password-connect"));
  const rect = await waitUntil("the remote screen", () => rig.page.exec(`const e = document.querySelector('${byId("viewer-screen")}');
    if (!e) return null; const r = e.getBoundingClientRect(); const k = window.devicePixelRatio || 1;
    return { x: r.left * k, y: r.top * k, width: r.width * k, height: r.height * k };`), 30_000);
  const r = { ...rect, x: rect.x + origin.x, y: rect.y + origin.y };
  await waitUntil("the program's picture", () => pictured(r), 30_000);
  const ms = performance.now() - start;
  await rig.page.exec(`document.querySelector('${byId("viewer-end")}').click();`);
  await waitUntil("the session's end", async () => !(await has("viewer-screen")), 30_000);
  return ms;
}

async function toolRound() {
  const start = performance.now();
  const viewer = child(process.env.HALVANE_ENDPOINT, ["viewer", "--rv", rig.services.rv, "--state", tempDir("halvane-bench-viewer-"),
    "--target", host.id, "--password-stdin", "--show"], `${PASSWORD}\n`);
  const xid = (await viewer.line(/^window 0x/)).split(" ")[1];
  const g = await geometry(xid);
  await waitUntil("the tool's picture", () => pictured(g), 30_000);
  const ms = performance.now() - start;
  viewer.kill("SIGTERM");
  await viewer.exited;
  return ms;
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

test("app_connect", { timeout: 600_000 }, async () => {
  const app = [];
  const tool = [];
  // Alternating, so that both meet the same load.
  for (let i = 0; i < ROUNDS; i++) {
    app.push(await appRound());
    console.log(`# round ${i + 1} app ${app.at(-1).toFixed(0)} ms`);
    tool.push(await toolRound());
    console.log(`# round ${i + 1} tool ${tool.at(-1).toFixed(0)} ms`);
  }
  const a = median(app);
  const t = median(tool);
  console.log(`app_connect first_picture_ms=${a.toFixed(0)} tool_ms=${t.toFixed(0)} ratio=${(a / t).toFixed(2)}`);
  console.log(`app_connect rounds app=${app.map((x) => x.toFixed(0)).join(",")} tool=${tool.map((x) => x.toFixed(0)).join(",")}`);
});
