// `halvane-device` (HALVANE_DEVICE_BIN) on the account service at `api`, its keychain in memory:
// `call` answers the reply object.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export function startDevice(api, bin = process.env.HALVANE_DEVICE_BIN) {
  const child = spawn(bin, ["--api", api, "--memory-keychain"], { stdio: ["pipe", "pipe", "inherit"] });
  const pending = new Map();
  let seq = 0;
  createInterface({ input: child.stdout }).on("line", (line) => {
    let m;
    try { m = JSON.parse(line); } catch { return; }
    if (!("reply" in m) || !pending.has(m.seq)) return;
    pending.get(m.seq)(m.result);
    pending.delete(m.seq);
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    call: (cmd, args = {}) => new Promise((resolve) => {
      pending.set(++seq, resolve);
      child.stdin.write(JSON.stringify({ cmd, args, seq }) + "\n");
    }),
    stop: () => {
      child.stdin.end();
      return exited;
    },
  };
}
