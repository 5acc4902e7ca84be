// The open sessions of the main window: tab order, the active tab, full-screen mode, statistics,
// snapshots, the history written to the book, and the reactions to each session's control events.
// Every engine call here swallows its errors.
import { createStore } from "../services/store.js";
import { groupDigits } from "./address.js";
import { compareVersions, cursorValue, fitsUpload, keepDesktops, parseDisplays } from "./sessionLogic.js";
import { keepPair } from "./pairKeeping.js";
import { recordLocal } from "./history.js";

export const STATS_MS = 2000;
export const SNAPSHOT_EVERY = 15;
const DESKTOPS = "history.desktops";
// The host side's own session ("@host") raises only these notices.
const HOST_SIDE = new Set(["files", "transfer", "dropped"]);
export const pictureKey = (target) => target?.computerId ?? `address:${target?.address ?? ""}`;

// deps: {call, listen, book, read, write, toast(notice), t(), log, version, redraw(dataUrl) -> dataUrl,
// viewer (statistics reported)}
export function createSessions(deps) {
  const { call, listen, book, read, write, notify = () => {}, log = () => {}, redraw = async (u) => u } = deps;
  const store = createStore({ sessions: [], active: "home", immersive: false });
  const get = () => store.get();
  const set = (fn) => store.set((s) => ({ ...s, ...fn(s) }));
  const patch = (id, fields) =>
    set((s) => ({ sessions: s.sessions.map((x) => (x.id === id ? { ...x, ...(typeof fields === "function" ? fields(x) : fields) } : x)) }));
  const find = (id) => get().sessions.find((x) => x.id === id);
  const pendingPairs = new Map(); // view id -> pair value that came before its session
  const uploaded = new Map(); // computer id -> the last picture uploaded
  const lastFrames = new Map(); // view id -> {frames, at}
  const sawVersion = new Set();
  let statsTimer = null;
  let round = 0;

  // This computer's own history, kept whether or not a book is open.
  const remember = (entry) => recordLocal(entry, { read, write });
  const nameOf = (x) => x?.target?.name || groupDigits(x?.target?.address ?? "");

  async function snapshot(x) {
    const url = await call("engine_snapshot", { id: x.id }).catch(() => null);
    if (typeof url !== "string") return;
    // Kept and uploaded as redrawn when large, so that the stored history stays bounded.
    const picture = fitsUpload(url) ? url : await redraw(url).catch(() => null);
    if (typeof picture !== "string") return;
    const key = pictureKey(x.target);
    const all = read(DESKTOPS, {}, (v) => v && typeof v === "object" && !Array.isArray(v));
    write(DESKTOPS, keepDesktops(all, key, { at: new Date().toISOString(), src: picture }));
    globalThis.window?.dispatchEvent(new Event("rm-screens"));
    const cid = x.target?.computerId;
    if (cid && uploaded.get(cid) !== picture) {
      uploaded.set(cid, picture);
      book.putWallpaper(cid, picture).catch(() => uploaded.delete(cid));
    }
  }

  async function record(x, endedAt) {
    const duration = Math.max(0, Math.round((endedAt - x.startedAt) / 1000));
    const entry = { id: x.id, computer_id: x.target?.computerId ?? null, address: x.target?.address ?? "",
      name: x.target?.name ?? null, at: new Date(x.startedAt).toISOString(), duration_s: duration };
    if (x.rotating) entry.rotating = true;
    remember(entry);
    await book.recordSession(entry).catch(() => {});
    const note = { computer_id: x.target?.computerId ?? null, address: x.target?.address ?? "", at: new Date(endedAt).toISOString() };
    if (typeof x.rttMs === "number" && x.rttMs > 0) note.rtt_ms = x.rttMs;
    await book.noteSession(note).catch(() => {});
    deps.onRecorded?.();
  }

  async function tickStats() {
    round += 1;
    const snapshotRound = round % SNAPSHOT_EVERY === 2 % SNAPSHOT_EVERY;
    for (const x of get().sessions) {
      const st = await call("engine_stats", { id: x.id }).catch(() => null);
      if (!st || typeof st !== "object" || !find(x.id)) continue;
      const now = Date.now();
      const prev = lastFrames.get(x.id);
      const frames = Number(st.frames) || 0;
      const fps = prev && now > prev.at ? Math.max(0, ((frames - prev.frames) * 1000) / (now - prev.at)) : 0;
      lastFrames.set(x.id, { frames, at: now });
      patch(x.id, (s) => ({
        rttMs: typeof st.rtt_ms === "number" && st.rtt_ms > 0 ? Math.round(st.rtt_ms) : s.rttMs,
        path: typeof st.path === "string" ? st.path : s.path,
        link: { kbps: Number(st.recv_kbps) || 0, fps: Math.round(fps * 10) / 10, lossPct: Math.round((Number(st.loss_rate) || 0) * 1000) / 10 },
      }));
      if (snapshotRound && frames > 0) snapshot(find(x.id));
    }
  }

  function syncStats() {
    const any = get().sessions.length > 0;
    if (any && !statsTimer && deps.stats !== false) statsTimer = setInterval(() => tickStats(), STATS_MS);
    if (!any && statsTimer) {
      clearInterval(statsTimer);
      statsTimer = null;
      round = 0;
    }
  }

  const api = {
    store,
    open(rec, { focus = true } = {}) {
      if (find(rec.id)) {
        if (focus) set(() => ({ active: rec.id }));
        return;
      }
      const x = { startedAt: Date.now(), kind: null, os: null, path: "direct", rttMs: null, agent: null,
        displays: deps.stats === false ? (rec.kind === "desktop" ? 2 : 1) : 1, display: 0, allDisplays: deps.stats === false,
        quality: "balance", viewOnly: false, clipboard: true, control: "unknown", link: null, picture: null,
        remoteOld: false, cursor: null, agentPaused: null, agentAction: null, rotating: false, ...rec };
      set((s) => ({ sessions: [...s.sessions, x], active: focus ? x.id : s.active }));
      const entry = { id: x.id, computer_id: x.target?.computerId ?? null, address: x.target?.address ?? "",
        name: x.target?.name ?? null, at: new Date(x.startedAt).toISOString(), duration_s: 0 };
      remember(entry);
      book.recordSession(entry).catch(() => {});
      syncStats();
      const pending = pendingPairs.get(x.id);
      if (pending !== undefined) {
        pendingPairs.delete(x.id);
        control({ id: x.id, key: "pair", value: pending });
      }
    },
    async close(id, after) {
      const s = get();
      const at = s.sessions.findIndex((x) => x.id === id);
      if (at < 0) return;
      const x = s.sessions[at];
      const rest = s.sessions.filter((y) => y.id !== id);
      let active = s.active;
      if (s.active === id) active = rest[at]?.id ?? rest[at - 1]?.id ?? "home";
      set(() => ({ sessions: rest, active, immersive: rest.length ? s.immersive : false }));
      notify({ kind: "session-closed", id });
      lastFrames.delete(id);
      syncStats();
      const endedAt = Date.now();
      await snapshot(x);
      await call("engine_close", { id }).catch(() => {});
      after?.();
      record(x, endedAt);
      if (!after) notify({ kind: "ended", name: nameOf(x) });
    },
    activate: (id) => set((s) => ({ active: id === "home" || s.sessions.some((x) => x.id === id) ? id : s.active })),
    cycle(step) {
      const order = ["home", ...get().sessions.map((x) => x.id)];
      const i = order.indexOf(get().active);
      set(() => ({ active: order[(((i + step) % order.length) + order.length) % order.length] }));
    },
    move(id, index) {
      set((s) => {
        const list = s.sessions.filter((x) => x.id !== id);
        const x = s.sessions.find((y) => y.id === id);
        if (!x) return {};
        list.splice(Math.max(0, Math.min(index, list.length)), 0, x);
        return { sessions: list };
      });
    },
    command(id, cmd, value) {
      const x = find(id);
      if (!x) return;
      if (cmd === "quality") patch(id, { quality: value });
      else if (cmd === "view-only") {
        patch(id, { viewOnly: !!value });
        call("engine_session_options", { id, viewOnly: !!value }).catch(() => {});
      } else if (cmd === "clipboard") {
        patch(id, { clipboard: !!value });
        call("engine_session_options", { id, clipboard: !!value }).catch(() => {});
      } else if (cmd === "display") {
        patch(id, { display: value });
        call("engine_control", { id, key: "display", value: String(value) }).catch(() => {});
      } else if (cmd === "ctrl-alt-del") {
        notify({ kind: "cad-wait", id });
        call("engine_control", { id, key: "ctrl-alt-del", value: "1" }).catch(() => {});
      } else if (cmd === "continue") {
        call("engine_control", { id, key: "active", value: "1" }).catch(() => {});
      } else if (cmd === "input-prefs") {
        call("engine_session_options", { id, ...value }).catch(() => {});
      } else if (cmd === "files-save") {
        call("engine_files_save", { id, offer: value }).catch(() => {});
      } else if (cmd === "files-cancel") {
        call("engine_files_cancel", { id, save: value }).catch(() => {});
      } else if (cmd === "take-control") {
        patch(id, { agentPaused: "owner" });
        notify({ kind: "ai-stopped", name: nameOf(x) });
        call("mcp_take_control", { session: id }).catch(() => {});
      } else if (cmd === "give-back") {
        patch(id, { agentPaused: null });
        call("mcp_resume", { session: id }).catch(() => {});
      }
    },
    setAgent: (id, agent) => patch(id, { agent }),
    setAgentState: (id, fields) => patch(id, fields),
    setImmersive: (on) => set(() => ({ immersive: !!on })),
    findByTarget(target) {
      return get().sessions.find((x) =>
        target?.computerId && x.target?.computerId ? x.target.computerId === target.computerId : x.target?.address === target?.address) ?? null;
    },
    dispose() {
      if (statsTimer) clearInterval(statsTimer);
      statsTimer = null;
      for (const stop of stops) stop();
    },
  };

  function control({ id, key, value }) {
    const x = find(id);
    if (id === "@host" && HOST_SIDE.has(key)) {
      notify({ kind: key, id, value: typeof value === "string" ? value : "" });
      return;
    }
    if (!x) {
      if (key === "pair") pendingPairs.set(id, value);
      return;
    }
    const v = typeof value === "string" ? value : "";
    switch (key) {
      case "displays": {
        const d = parseDisplays(v);
        if (d) patch(id, d);
        break;
      }
      case "cursor":
        patch(id, { cursor: cursorValue(v) });
        break;
      case "size": {
        const m = /^(\d{1,5})x(\d{1,5})$/.exec(v);
        if (m && +m[1] > 0 && +m[2] > 0) patch(id, { picture: { width: +m[1], height: +m[2] } });
        break;
      }
      case "version":
        sawVersion.add(id);
        patch(id, { remoteOld: v !== "" && compareVersions(v, deps.version ?? "0") < 0 });
        break;
      case "os":
        if (["mac", "windows", "linux"].includes(v)) {
          const os = v === "mac" ? "macos" : v;
          patch(id, (s) => ({ os, remoteOld: sawVersion.has(id) ? s.remoteOld : true }));
        }
        break;
      case "device":
        if (v === "laptop" || v === "desktop") patch(id, { kind: v });
        break;
      case "input":
        patch(id, { control: v || "unknown" });
        break;
      case "address":
        if (v === "rotating" || v === "fixed") patch(id, { rotating: v === "rotating" });
        break;
      case "mouse-lock":
        if (v === "on" && !x.mouseHeldShown) {
          patch(id, { mouseHeldShown: true });
          notify({ kind: "mouse-held", id });
        } else if (v === "released") notify({ kind: "mouse-free", id });
        break;
      case "idle":
      case "elevated":
        notify({ kind: key, id, value: v });
        break;
      case "ctrl-alt-del":
        notify({ kind: "cad", id, value: v });
        break;
      case "pair":
        keepPair({ session: x, value: v, book, log, retarget: (target) => patch(id, { target }), notify });
        break;
      case "files":
      case "transfer":
      case "dropped":
        notify({ kind: key, id, value: v });
        break;
      default:
        break;
    }
  }

  const stops = [
    listen("engine-session-ended", (p) => {
      const id = p?.id;
      if (typeof id !== "string") return;
      if (id === "@host") notify({ kind: "host-ended" });
      else api.close(id);
    }),
    listen("engine-session-control", (p) => p && typeof p === "object" && control(p)),
  ];
  return api;
}
