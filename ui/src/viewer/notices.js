// The notices a session raises: files copied over there, transfers with their progress, dropped
// files, Ctrl+Alt+Del and its 5 s wait, the idle and elevated-window notices that last until
// their condition ends. Each notice belongs to its session and goes when the session closes.
import { olderCopy } from "./sessionLogic.js";

export const FILES_MS = 15_000;
export const DONE_MS = 10_000;
export const SEND_SHOW_MS = 1_500;
export const SEND_STALL_MS = 20_000;
export const CAD_WAIT_MS = 5_000;
export const RATE_WINDOW_MS = 3_000;
export const RATE_GAP_MS = 500;
export const SAMPLES_KEEP_MS = 4_000;

// Bytes per second from the samples ({at, got}) of the last 3 s, between the newest and the
// oldest one at least 0.5 s before it; null when there is no such pair.
export function transferRate(samples, now) {
  const recent = samples.filter((s) => now - s.at <= RATE_WINDOW_MS);
  const newest = recent.at(-1);
  const oldest = newest && recent.find((s) => newest.at - s.at >= RATE_GAP_MS);
  if (!oldest) return null;
  return Math.max(0, ((newest.got - oldest.got) * 1000) / (newest.at - oldest.at));
}

// A size in bytes in the locale's short units (B, kB, MB, GB), one decimal above bytes.
export function sizeText(bytes, locale) {
  const units = ["byte", "kilobyte", "megabyte", "gigabyte"];
  let value = Math.max(0, bytes);
  let i = 0;
  while (value >= 1000 && i < units.length - 1) {
    value /= 1000;
    i += 1;
  }
  return new Intl.NumberFormat(locale, { style: "unit", unit: units[i], unitDisplay: "short",
    maximumFractionDigits: i === 0 ? 0 : 1 }).format(value);
}

const count = (n) => (typeof n === "number" && Number.isFinite(n) && n >= 0 ? n : null);
const json = (value) => {
  try {
    const v = JSON.parse(value);
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
};

// {send or save, copy, begin, kind, state, got, total, path, error} -> the transfer, or null.
export function parseTransfer(value) {
  const v = json(value);
  if (!v) return null;
  const dir = Number.isInteger(v.send) ? "send" : Number.isInteger(v.save) ? "save" : null;
  if (!dir || !["run", "done", "failed", "cancelled"].includes(v.state)) return null;
  return { dir, number: v[dir], key: `${dir}:${v[dir]}`, copy: Number.isInteger(v.copy) ? v.copy >>> 0 : null,
    kind: typeof v.kind === "string" ? v.kind : "", state: v.state, got: count(v.got), total: count(v.total),
    path: typeof v.path === "string" && v.path !== "" ? v.path : null, error: Number.isInteger(v.error) ? v.error : null };
}

// A files notice value (items of name/kind/size, offer, paste) -> the first item's name, the
// count and the total size (null when a folder is among them), or null.
export function parseFiles(value) {
  const v = json(value);
  if (!v || !Array.isArray(v.items) || !v.items.length) return null;
  const items = v.items.filter((i) => i && typeof i === "object" && typeof i.name === "string");
  if (!items.length) return null;
  const folder = items.some((i) => i.kind === "folder" || i.kind === "dir" || i.kind === "directory");
  const size = folder ? null : items.reduce((n, i) => n + (count(i.size) ?? 0), 0);
  return { first: items[0].name, count: items.length, size, offer: v.offer ?? null, paste: v.paste === true };
}

export const FAILED_TEXT = { 20: "viewer.files.failed.session", 3: "viewer.files.failed.changed",
  23: "viewer.files.failed.write", 5: "viewer.files.failed.denied" };
const RUNNING = { send: "viewer.files.sending", copy: "viewer.files.copying", save: "viewer.files.saving" };
const DONE = { send: "viewer.files.sent", copy: "viewer.files.copiedHere", save: "viewer.files.saved" };
// A save of what was pasted here copies; other saves save to a chosen place.
const role = (x) => (x.dir === "send" ? "send" : x.kind === "paste" ? "copy" : "save");

// deps: {show(notice) -> handle, update(handle, fields) -> still shown, dismiss(handle), t, size(bytes),
// rate(bytes/s), percent(fraction), command(id, cmd, value), reveal(path), nameOf(id), agentOf(id) -> the
// client name of an agent working unpaused in the session or null, windows, now, setTimer, clearTimer}
export function createSessionNotices(deps) {
  const { show, update, dismiss, t, command, now = () => Date.now() } = deps;
  const setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h));
  const owned = new Map(); // session id -> Set of notice handles
  const named = new Map(); // session id + "|" + name -> handle (one idle, one elevated per session)
  const transfers = new Map(); // session id + "|" + transfer key -> state
  const lastCopy = new Map(); // session id -> the newest send copy number seen
  const cadWaits = new Map(); // session id -> timer

  function raise(id, notice, name) {
    const h = show({ ...notice, name: name ?? notice.name ?? null });
    if (!owned.has(id)) owned.set(id, new Set());
    owned.get(id).add(h);
    if (name) named.set(`${id}|${name}`, h);
    return h;
  }
  function drop(id, name) {
    const h = named.get(`${id}|${name}`);
    if (h === undefined) return;
    named.delete(`${id}|${name}`);
    owned.get(id)?.delete(h);
    dismiss(h);
  }

  function files(id, value) {
    const f = parseFiles(value);
    if (!f) return;
    const what = [f.count === 1 ? t("viewer.files.one", { file: f.first }) : t("viewer.files.many", { file: f.first, count: f.count - 1 }),
      ...(f.size !== null ? [deps.size(f.size)] : [])].join(" · ");
    const text = f.paste ? "viewer.files.copied.macPaste" : deps.windows ? "viewer.files.copied.windows" : "viewer.files.copied.mac";
    raise(id, { title: t("viewer.files.copied", { name: deps.nameOf(id) }), description: t(text, { what }), duration: FILES_MS,
      action: f.offer !== null ? { label: t("viewer.files.save"), onClick: () => command(id, "files-save", f.offer) } : undefined }, "files");
  }

  // A transfer's notice names the agent that works in its session, as things are when it is shown.
  function byAgent(id) {
    const agent = deps.agentOf?.(id);
    return agent ? t("ai.byAgent", { agent }) : null;
  }

  function progressText(x, st) {
    const parts = [];
    if (x.total) parts.push(deps.percent(Math.min(1, (x.got ?? 0) / x.total)));
    if (x.got !== null) parts.push(x.total ? `${deps.size(x.got)} / ${deps.size(x.total)}` : deps.size(x.got));
    const rate = transferRate(st.samples, now());
    if (rate !== null) parts.push(deps.rate(rate));
    return parts.join(" · ") || undefined;
  }

  function finish(key, st) {
    clearTimer(st.showTimer);
    clearTimer(st.stallTimer);
    transfers.delete(key);
  }

  function settle(id, key, st, settled) {
    finish(key, st);
    const notice = { ...settled, note: byAgent(id) };
    if (st.handle !== null && update(st.handle, { ...notice, progress: null })) return;
    raise(id, notice);
  }

  function transfer(id, value) {
    const x = parseTransfer(value);
    if (!x) return;
    if (x.dir === "send" && x.copy !== null) {
      const last = lastCopy.get(id);
      if (last !== undefined && olderCopy(x.copy, last)) return;
      lastCopy.set(id, x.copy);
    }
    const key = `${id}|${x.key}`;
    let st = transfers.get(key);
    const r = role(x);
    if (x.state === "run") {
      if (!st) transfers.set(key, (st = { first: now(), samples: [], handle: null, showTimer: null, stallTimer: null, last: x }));
      st.last = x;
      if (x.got !== null) st.samples = [...st.samples.filter((s) => now() - s.at <= SAMPLES_KEEP_MS), { at: now(), got: x.got }];
      const notice = () => ({ title: t(RUNNING[r]), description: progressText(st.last, st), note: byAgent(id), duration: null,
        progress: st.last.total ? Math.min(1, (st.last.got ?? 0) / st.last.total) : -1,
        action: x.dir === "save" ? { label: t("viewer.files.cancel"), onClick: () => command(id, "files-cancel", x.number) } : undefined });
      const present = () => {
        st.showTimer = null;
        if (transfers.get(key) !== st) return;
        if (st.handle !== null && update(st.handle, notice())) return;
        st.handle = raise(id, notice(), "transfer");
      };
      if (x.dir === "send") {
        clearTimer(st.stallTimer);
        st.stallTimer = setTimer(() => {
          if (transfers.get(key) === st) settle(id, key, st, { title: t("viewer.files.sendStopped"), duration: DONE_MS });
        }, SEND_STALL_MS);
        const shownAt = st.first + SEND_SHOW_MS;
        if (st.handle !== null || now() >= shownAt) present();
        else if (st.showTimer === null) st.showTimer = setTimer(present, shownAt - now());
      } else present();
      return;
    }
    st ??= { handle: null, showTimer: null, stallTimer: null };
    if (x.state === "done") {
      settle(id, key, st, { title: t(DONE[r]), description: undefined, duration: DONE_MS,
        action: r === "save" && x.path ? { label: t("viewer.files.show"), onClick: () => deps.reveal(x.path) } : undefined });
    } else if (x.state === "failed") {
      settle(id, key, st, { title: t("viewer.files.failed"), description: t(FAILED_TEXT[x.error] ?? "viewer.files.failed.other"),
        duration: DONE_MS, action: undefined });
    } else {
      finish(key, st);
      if (st.handle !== null) dismiss(st.handle);
    }
  }

  function dropped(id, value) {
    const v = json(value);
    if (!v) return;
    const n = Array.isArray(v.items) ? v.items.length : count(v.items) ?? 0;
    if (!v.error) {
      raise(id, { title: t("viewer.files.dropped", { count: n }) });
      return;
    }
    const body = v.error === "not-taken" ? "viewer.files.dropNotTaken.body" : v.error === "cannot" ? "viewer.files.dropCannot.body" : "viewer.files.dropFailed.body";
    raise(id, { title: t("viewer.files.dropFailed"), description: t(body) });
  }

  function cadAnswer(id, value) {
    clearTimer(cadWaits.get(id));
    cadWaits.delete(id);
    if (value === "sent") raise(id, { title: t("viewer.cad.sent") });
    else raise(id, { title: t("viewer.cad.failed"), description: t(value === "off" ? "viewer.cad.failed.off" : "viewer.cad.failed.cannot") });
  }

  function forget(id) {
    for (const h of owned.get(id) ?? []) dismiss(h);
    owned.delete(id);
    for (const k of [...named.keys()]) if (k.startsWith(`${id}|`)) named.delete(k);
    for (const [k, st] of [...transfers]) if (k.startsWith(`${id}|`)) finish(k, st);
    lastCopy.delete(id);
    clearTimer(cadWaits.get(id));
    cadWaits.delete(id);
  }

  // Answers whether the notice was one of these.
  return function handle(n) {
    const v = typeof n.value === "string" ? n.value : "";
    switch (n.kind) {
      case "files": files(n.id, v); return true;
      case "transfer": transfer(n.id, v); return true;
      case "dropped": dropped(n.id, v); return true;
      case "cad": cadAnswer(n.id, v); return true;
      case "cad-wait":
        clearTimer(cadWaits.get(n.id));
        cadWaits.set(n.id, setTimer(() => {
          cadWaits.delete(n.id);
          raise(n.id, { title: t("viewer.cad.failed"), description: t("viewer.cad.failed.noAnswer") });
        }, CAD_WAIT_MS));
        return true;
      case "idle":
        drop(n.id, "idle");
        if (Number(v) > 0)
          raise(n.id, { title: t("viewer.idle"), duration: null,
            action: { label: t("viewer.idle.continue"), onClick: () => command(n.id, "continue") } }, "idle");
        return true;
      case "elevated": {
        drop(n.id, "elevated");
        if (v !== "1" && !v.startsWith("1 ")) return true;
        const window = v.slice(2).trim();
        raise(n.id, { title: t("viewer.elevated"), duration: null,
          description: window ? t("viewer.elevated.body", { window }) : t("viewer.elevated.bodyUnnamed") }, "elevated");
        return true;
      }
      case "session-closed": forget(n.id); return true;
      case "host-ended": forget("@host"); return true;
      default: return false;
    }
  };
}
