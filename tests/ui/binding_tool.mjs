// `halvane-binding run` on the local rendezvous and account services, as the native side of the
// page tests' live mode and of the account commands' loopback test. Needs HALVANE_BINDING_BIN,
// HALVANE_ACCOUNT_BIN and HALVANE_RENDEZVOUS_BIN; the tool keeps its account in the keychain of
// the session (tests/app_account/with_keyring.sh gives a private one).
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

// A local service on a free port; `lines` collects what it prints after its address (the
// account service's "request METHOD PATH STATUS" lines). A tool started with `sharing:
// {account, rv, dir}` uses services started here, whose folders are dir/account and dir/rv.
export function startService(bin, dir, extra = []) {
  const child = spawn(bin, ["--listen", "127.0.0.1:0", "--state", dir, ...extra], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  let ticketKey = null;
  return new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`${bin} exited with ${code}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("listening on ")) resolve({ child, lines, ticketKey, listening: line.slice("listening on ".length) });
      else if (line.startsWith("ticket key ")) ticketKey = line.slice("ticket key ".length);
      else lines.push(line);
    });
  });
}

// Starts the rendezvous and account services and `halvane-binding run` on them. signUp: the tool
// starts with a fresh account signed in (else with none stored); accountArgs: more flags of the
// account service ("--require-totp"); signUpAs: {email, password} of the fresh account, so that
// other devices can sign in to it; rvTicketKey: the rendezvous service runs strict, taking tickets
// signed by the account service's key when true, or by the given key (hex). The answer's
// `account` is {listening, lines, ticketKey}, `rv` the rendezvous service ({listening, lines}), and
// `dir` holds the account service's "account/mail.txt". sharing: another tool whose services this
// one uses (they stay that tool's to stop); keyring: a command that runs the tool in a keychain of
// its own (tests/app_account/with_keyring.sh), or that command and its first arguments as a list;
// env: more environment of the tool; bookKeySaved: the signed-up account's book is set up and its
// recovery key confirmed (settleBook); args: more flags of `run` ("--agents"); data: the tool's
// data folder, kept when the tool stops (for a restart on the same data); onLine: sees every
// JSON line the tool prints, in order, before it is dispatched.
export async function startBindingTool({ signUp = true, signUpAs = null, accountArgs = [], rvTicketKey = null,
  sharing = null, keyring = null, env: toolEnv = {}, bookKeySaved = false, args: runArgs = [], data = null,
  onLine = null } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "halvane-standin-"));
  const env = (name) => process.env[name] ?? (() => { throw new Error(`standin: ${name} is not set`); })();
  const account = sharing ? sharing.account : await startService(env("HALVANE_ACCOUNT_BIN"), `${dir}/account`, accountArgs);
  const strict = rvTicketKey ? ["--strict", "--ticket-key", rvTicketKey === true ? account.ticketKey : rvTicketKey] : [];
  const rv = sharing ? sharing.rv : await startService(env("HALVANE_RENDEZVOUS_BIN"), `${dir}/rv`, strict);
  const mail = `${sharing ? sharing.dir : dir}/account/mail.txt`;
  const rvAddress = /^(127\.0\.0\.1:\d+)/.exec(rv.listening)[1];
  const args = ["run", "--data", data ?? `${dir}/tool`, ...(signUp ? ["--sign-up", mail] : []),
    ...(signUp && signUpAs ? ["--sign-up-email", signUpAs.email] : []), ...runArgs];
  const command = [...(keyring ? [keyring].flat() : []), env("HALVANE_BINDING_BIN"), ...args];
  const child = spawn(command[0], command.slice(1), {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, BRELLIX_RV: rvAddress, BRELLIX_API_URL: account.listening,
      ...(signUp && signUpAs ? { HALVANE_SIGN_UP_PASSWORD: signUpAs.password } : {}), ...toolEnv },
  });
  // A tool that an update's restart replaced with another program reads no more commands.
  child.stdin.on("error", () => {});
  const natives = new Set();
  const pending = new Map(); // seq -> resolve
  const channels = new Map(); // tool channel id -> {native, id}
  let seq = 0;
  let nextChannel = 1;
  const exited = new Promise((r) => child.once("exit", r));

  createInterface({ input: child.stdout }).on("line", (line) => {
    let m;
    try {
      m = JSON.parse(line);
    } catch {
      return;
    }
    onLine?.(m);
    if ("reply" in m && pending.has(m.seq)) {
      pending.get(m.seq)(m);
      pending.delete(m.seq);
    } else if ("event" in m || "window_event" in m) {
      // Events to the main window's page come as "event", those to another window's as "window_event".
      const [label, event] = "event" in m ? ["main", m.event] : [m.window, m.window_event];
      for (const n of natives) if (n.label === label) n.emit(event, m.payload ?? null).catch(() => {});
    } else if ("channel" in m && channels.has(m.channel)) {
      const { native, id } = channels.get(m.channel);
      if (m.end) {
        channels.delete(m.channel);
        native.channel(id).end().catch(() => {});
      } else {
        native.channel(id).send(m.message).catch(() => {});
      }
    }
  });

  // Page channel ids are per page; the tool sees ids unique across all pages.
  const mapChannels = (native, value) => {
    if (Array.isArray(value)) return value.map((v) => mapChannels(native, v));
    if (!value || typeof value !== "object") return value;
    if (Object.keys(value).length === 1 && Number.isInteger(value.__channel__)) {
      const id = nextChannel++;
      channels.set(id, { native, id: value.__channel__ });
      return { __channel__: id };
    }
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, mapChannels(native, v)]));
  };

  const tool = {
    dir,
    child,
    rv,
    account,
    attach: (native) => natives.add(native),
    call(native, cmd, args) {
      const s = ++seq;
      const line = JSON.stringify({ cmd, args: mapChannels(native, args ?? {}), seq: s, window: native.label });
      return new Promise((resolve, reject) => {
        pending.set(s, (m) => ("error" in m ? reject(m.error) : resolve(m.ok)));
        child.stdin.write(line + "\n");
      });
    },
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGTERM"), 5000);
      await exited;
      clearTimeout(timer);
      if (!sharing) for (const s of [rv, account]) s.child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    },
  };
  if (bookKeySaved) await settleBook(tool);
  return tool;
}

// Sets the signed-in tool's address book up and confirms its recovery key saved, as a device that
// went through the key's hand-off: its pages open on an unlocked book with nothing to confirm.
export async function settleBook(tool) {
  const main = { label: "main" };
  const { owner } = await tool.call(main, "book_open");
  const { state, recovery } = await tool.call(main, "book_status", { owner });
  if (state === "setup") await tool.call(main, "book_setup", { owner });
  else if (state === "unlocked" && !recovery) await tool.call(main, "book_new_recovery", { owner });
  const { recoveryKey } = await tool.call(main, "book_recovery_key", { owner });
  if (recoveryKey) await tool.call(main, "book_recovery_key_saved", { owner, key: recoveryKey });
}

// Polls `check` until it gives something truthy (answered), failing after `ms` with `what`.
export async function until(what, check, ms = 30_000, every = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}
