// Addresses, help codes and help links as the user types, pastes or follows them.
const SEPARATORS = /[\s\u00a0\u2009\u202f\-\u2010-\u2015.]/g;
const ONLY_DIGITS_AND_SEPARATORS = /^[\d\s\u00a0\u2009\u202f\-\u2010-\u2015.]*$/;

export const digitsOf = (text) => String(text ?? "").replace(SEPARATORS, "");

// Nine digits, the first not 0, separators ignored.
export function validAddress(text) {
  const d = digitsOf(text);
  return /^[1-9]\d{8}$/.test(d) ? d : null;
}

// Nine digits beginning with 0, separators ignored.
export function helpCode(text) {
  const d = digitsOf(text);
  return /^0\d{8}$/.test(d) ? d : null;
}

export const groupDigits = (digits) => String(digits).replace(/(\d{3})(?=\d)/g, "$1 ");

// "halvane://assistance?code=…" with nothing else: the code, else null.
export function helpLink(text) {
  let url;
  try {
    url = new URL(String(text).trim());
  } catch {
    return null;
  }
  if (url.protocol !== "halvane:" || url.hostname !== "assistance") return null;
  if (url.username || url.password || url.port || url.hash) return null;
  if (url.pathname !== "" && url.pathname !== "/") return null;
  const keys = [...url.searchParams.keys()];
  if (keys.length !== 1 || keys[0] !== "code") return null;
  return helpCode(url.searchParams.get("code"));
}

// Regrouping while typing: digits and separators only become groups of three (at most 9 digits,
// a help code's leading 0 included), the caret staying after the same digit. Other text is left.
export function regroup(text, caret) {
  if (!ONLY_DIGITS_AND_SEPARATORS.test(text)) return { text, caret };
  const before = digitsOf(text.slice(0, caret)).length;
  const digits = digitsOf(text).slice(0, 9);
  const grouped = groupDigits(digits);
  let at = 0;
  for (let seen = 0; at < grouped.length && seen < Math.min(before, digits.length); at++)
    if (grouped[at] !== " ") seen++;
  return { text: grouped, caret: at };
}

const HELP_MARKER = /[HНhн](?:-|\d)/u;

// What a paste puts in the box: {code} for a help code or link, {address} for one address found,
// else null (the text is pasted as it is).
export function fromPaste(text) {
  const t = String(text ?? "");
  const code = helpCode(t) ?? helpLink(t);
  if (code) return { code };
  if (HELP_MARKER.test(t) || /halvane:/i.test(t)) return null;
  const whole = validAddress(t);
  if (whole) return { address: whole };
  const groups = new Set();
  for (const m of t.matchAll(/(?<!\d)(\d{3})[\s\u00a0\u2009\u202f\-\u2010-\u2015.]?(\d{3})[\s\u00a0\u2009\u202f\-\u2010-\u2015.]?(\d{3})(?!\d)/g))
    groups.add(m[1] + m[2] + m[3]);
  if (groups.size !== 1) return null;
  const [only] = groups;
  return only.startsWith("0") ? null : { address: only };
}

// Two groups of four letters, with at most one blank or hyphen between: sent joined, lower case.
export function normalisePassword(text) {
  const m = /^([A-Za-z]{4})[ -]?([A-Za-z]{4})$/.exec(text);
  return m ? (m[1] + m[2]).toLowerCase() : text;
}
export const isEightLetter = (text) => /^[A-Za-z]{4}[ -]?[A-Za-z]{4}$/.test(text);

// A target's key in the failure map and the relay preference: its book id, else its address.
export const targetKey = (target) => target?.computerId ?? target?.address ?? "";
