// The search-and-connect palette's entries for a typed text.
import { digitsOf, validAddress } from "./address.js";
import { matchesSearch } from "./computersLogic.js";

export const PALETTE_COMPUTERS = 6;
const DIGITS_ONLY = /^[\d\s\u00a0\u2009\u202f\-\u2010-\u2015.]+$/;

// Sections and actions with the catalog id of their name.
export const SECTIONS = [
  { id: "home", label: "nav.home" }, { id: "computers", label: "nav.computers" },
  { id: "security-log", label: "nav.securityLog" }, { id: "settings", label: "nav.settings" },
  { id: "account", label: "account.account" }, { id: "devices", label: "account.devices" },
];
export const ACTIONS = [
  { id: "copy-address", label: "palette.action.copyAddress" }, { id: "add", label: "palette.action.add" },
  { id: "theme", label: "palette.action.theme" }, { id: "about", label: "palette.action.about" },
];

const norm = (s) => String(s ?? "").replace(/\s+/g, " ").trim().toLocaleLowerCase();

// Entries in order: {type: "address", address} | {type: "hint"} | {type: "computer", computer} |
// {type: "section", id, label} | {type: "action", id, label}.
export function paletteEntries(text, computers, t) {
  const raw = String(text ?? "");
  const q = norm(raw);
  const out = [];
  let offered = null;
  if (q && DIGITS_ONLY.test(raw.trim())) {
    const address = validAddress(raw);
    if (address) {
      offered = address;
      out.push({ type: "address", address, computer: computers.find((c) => c.address === address) ?? null });
    } else out.push({ type: "hint" });
  }
  const matching = (q ? computers.filter((c) => matchesSearch(c, raw)) : computers.filter((c) => c.favorite))
    .filter((c) => c.address !== offered).slice(0, PALETTE_COMPUTERS);
  for (const c of matching) out.push({ type: "computer", computer: c });
  if (!/\d/.test(q)) {
    for (const s of SECTIONS) if (norm(t(s.label)).includes(q)) out.push({ type: "section", ...s });
    for (const a of ACTIONS) if (norm(t(a.label)).includes(q)) out.push({ type: "action", ...a });
  }
  return out;
}

export const wrap = (index, step, count) => (count ? (index + step + count) % count : 0);
export const digitsTyped = (text) => digitsOf(text).length;
