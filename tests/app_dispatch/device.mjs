// `halvane-device` (HALVANE_DEVICE_BIN) on the account service at `api`, its keychain in memory:
// `call` answers the reply object.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export function startDevice(api, bin = process.env.HALVANE_DEVICE_BIN) {
  const child = spawn(bin, ["--api", api, "--memory-keychain"], { stdio: ["pipe", "pipe", "inherit"] });
  const pending = new Map();
  let seq = 0;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const m = JSON.parse(line);
    pending.get(m.seq)?.(m.result);
  });
  return {
    call: (cmd, args = {}) => new Promise((resolve) => {
      pending.set(++seq, resolve);
      child.stdin.write(JSON.stringify({ cmd, args, seq }) + "\n");
    }),
    stop: () => new Promise((resolve) => {
      child.once("exit", resolve);
      child.stdin.end();
    }),
  };
}
