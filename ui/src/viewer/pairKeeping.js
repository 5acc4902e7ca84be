// Keeping the pairing a host offers: saved on the book computer that already holds that host's
// pairing, else on the session's computer, else on a new computer; retried 2 s to 300 s apart and
// given up after the seventh failure. A newer call for the same host key or computer stops an
// older one.
import { groupDigits } from "./address.js";

export const RETRY_S = [2, 5, 15, 30, 60, 120, 300];
const HEX64 = /^[0-9a-f]{64}$/;
const latest = new Map(); // "key:" + host_key and "computer:" + id -> the newest call's number
let serial = 0;

export function parsePair(value) {
  if (value === "") return { gone: true };
  try {
    const p = JSON.parse(value);
    if (p && typeof p === "object" && HEX64.test(p.secret) && HEX64.test(p.host_key))
      return { name: typeof p.name === "string" ? p.name : "", secret: p.secret, host_key: p.host_key };
  } catch {
    // not a pairing
  }
  return null;
}

export function keepPair({ session, value, book, log, retarget, notify, wait = (s) => new Promise((r) => setTimeout(r, s * 1000)) }) {
  const pair = parsePair(value);
  if (!pair) return Promise.resolve();
  const target = session.target ?? {};
  if (pair.gone) {
    if (!target.computerId) return Promise.resolve();
    log("pair: the computer does not let this one back now, its pair went");
    return book.savePair(target.computerId, null).catch(() => {});
  }
  const mine = ++serial;
  const marks = [`key:${pair.host_key}`, ...(target.computerId ? [`computer:${target.computerId}`] : [])];
  for (const m of marks) latest.set(m, mine);
  const current = () => marks.every((m) => latest.get(m) === mine);

  const attempt = async () => {
    const pairs = await book.pairs();
    let id = Object.entries(pairs).find(([, p]) => p?.host_key === pair.host_key)?.[0] ?? target.computerId ?? null;
    let added = null;
    if (!id) {
      added = await book.addComputer({ address: target.address, name: pair.name.trim() || groupDigits(target.address ?? ""), group_id: null, note: "" });
      id = added.id;
    }
    await book.savePair(id, { host_key: pair.host_key, secret: pair.secret });
    retarget({ ...target, computerId: id, name: target.name || added?.name || pair.name.trim() || null });
    log(`pair: kept for a computer of the book${added ? ", new among «Мои»" : ""}`);
    if (added) notify({ kind: "pair-added", name: added.name });
  };

  return (async () => {
    for (let failures = 0; current(); ) {
      try {
        await attempt();
        return;
      } catch (e) {
        failures += 1;
        const text = typeof e === "string" ? e : String(e?.message ?? e);
        if (failures >= RETRY_S.length) {
          log(`pair: not kept yet (${text}), given up`);
          return;
        }
        log(`pair: not kept yet (${text})`);
        await wait(RETRY_S[failures - 1]);
      }
    }
  })();
}
