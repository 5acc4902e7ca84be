// The authenticator app and the local service's mail file, for the account commands' live tests.
import { createHmac } from "node:crypto";
import { readFileSync } from "node:fs";

// RFC 6238 with SHA-1, 30 s steps and 6 digits, from the base32 secret.
export function totp(secret, step) {
  let bits = "";
  for (const c of secret.replace(/=+$/, "")) bits += "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567".indexOf(c).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = createHmac("sha1", key).update(counter).digest();
  const offset = mac[19] & 0xf;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}
export const step = () => Math.floor(Date.now() / 30_000);

// The last code the service whose state is in dir mailed to the address.
export function mailed(dir, email) {
  const lines = readFileSync(`${dir}/account/mail.txt`, "utf8").trim().split("\n");
  return lines.filter((l) => l.startsWith(`${email} `)).at(-1).split(" ")[1];
}
