// The connection state: the one attempt in progress, its steps display, the password prompt and
// the failures kept per computer. connect() starts an attempt; its progress drives the rest.
import { createStore } from "../services/store.js";
import { createAttempt } from "./attempt.js";
import { isEightLetter, targetKey } from "./address.js";
import { asShown } from "./computerFacts.js";
import { IDLE, MIN_SHOW_MS, SHOW_DELAY_MS, stepsReducer } from "./steps.js";

const OFFERED = "password-offered";
const agentNameOf = (c) => (typeof c.agent === "string" ? c.agent : c.agent?.name ?? null);

// deps: {call, channel, book, sessions, show(id) (brings an open tab to the front), viewer(), ownAddress(),
// readRelay(), read, write, notify, log, now}
export function createConnection(deps) {
  const { sessions, book, read, write, notify = () => {}, now = () => Date.now() } = deps;
  const store = createStore({ active: null, steps: IDLE, failures: {}, lastProgress: null, relayUsed: false,
    punchStartedAt: null, claimed: [], password: null, connectingKey: null });
  const get = () => store.get();
  const set = (fields) => store.set((s) => ({ ...s, ...(typeof fields === "function" ? fields(s) : fields) }));
  let attempt = null;
  let counter = 0;
  let timers = [];
  let pw = { savedTried: false, typed: null, generation: null };

  const clearTimers = () => {
    timers.forEach(clearTimeout);
    timers = [];
  };
  const steps = (action) => {
    set((s) => ({ steps: stepsReducer(s.steps, { now: now(), ...action }) }));
    const s = get().steps;
    if (s.phase === "pending") timers.push(setTimeout(() => steps({ type: "tick" }), SHOW_DELAY_MS));
    if (s.phase === "done" && s.hideAt !== null) timers.push(setTimeout(() => steps({ type: "tick" }), Math.max(0, s.hideAt - now())));
    if (s.phase === "idle") set((x) => ({ connectingKey: x.steps.phase === "idle" && !attempt ? null : x.connectingKey }));
  };

  function cancel() {
    attempt?.cancel();
    attempt = null;
    clearTimers();
    set({ password: null, connectingKey: null });
    steps({ type: "cancel" });
  }

  async function onProgress(a, active, p) {
    if (a !== attempt) return;
    const key = targetKey(active.target);
    if (p.state === "punching") set({ punchStartedAt: now() });
    if (p.state === "relay" || p.path === "relay") set({ relayUsed: true });
    if (p.state !== "failed") set({ lastProgress: p });
    steps({ type: "progress", progress: p });
    if (p.state === "auth") {
      const wrong = p.detail?.auth === "wrong";
      if (!wrong && active.target.computerId && !pw.savedTried) {
        pw.savedTried = true;
        const saved = await book.savedPassword(active.target.computerId).catch(() => null);
        if (a !== attempt) return;
        if (saved) {
          pw.savedExisted = true;
          a.authenticate(saved);
          return;
        }
      }
      set({ password: { wrong, checking: false, name: active.target.name ?? null, address: active.target.address } });
      return;
    }
    if (p.state === "connected") {
      attempt = null;
      set({ password: null, connectingKey: get().steps.phase === "idle" ? null : key });
      offerPassword(active);
      // The book family tells presence and an agent's device as `status` and `agent_name`.
      const computer = a.computer ? asShown(a.computer) : null;
      const id = p.detail?.session_id ?? `s-${active.target.address}-${counter}`;
      sessions.open({ id, target: { ...active.target, address: active.target.address ?? computer?.address },
        kind: computer?.kind ?? null, os: computer?.os ?? null, rttMs: computer?.rtt_ms ?? null, path: p.path ?? "direct",
        agent: computer?.presence === "agent" ? agentNameOf(computer) : null }, { focus: active.mode === "window" });
      notify({ kind: "connected", mode: active.mode, id });
      return;
    }
    if (p.state === "failed") {
      attempt = null;
      set((s) => ({ password: null, connectingKey: null,
        failures: { ...s.failures, [key]: { reason: p.detail?.reason ?? "timeout", timeoutS: p.detail?.timeout_s ?? null,
          busyWith: p.detail?.busy_with ?? null, address: active.target.address, origin: active.origin } } }));
    }
  }

  async function offerPassword(active) {
    const typed = pw.typed;
    const id = active.target.computerId;
    if (!typed || !id || isEightLetter(typed)) return;
    const generation = await book.bookGeneration().catch(() => null);
    if (generation !== pw.generation) return;
    const offered = read(OFFERED, [], Array.isArray);
    if (!pw.savedExisted) {
      if (offered.includes(id)) return;
      write(OFFERED, [...offered, id]);
    }
    notify({ kind: "password-offer", update: !!pw.savedExisted, save: () => book.savePassword(id, typed) });
  }

  async function connect(target, { mode = "window", origin = "bar", path } = {}) {
    const own = deps.ownAddress?.();
    if (own && target.address && own === target.address) {
      notify({ kind: "this-computer" });
      return;
    }
    const open = sessions.findByTarget(target);
    if (open) {
      deps.show(open.id);
      return;
    }
    cancel();
    const key = targetKey(target);
    const active = { id: ++counter, target, mode, origin };
    set((s) => {
      const failures = { ...s.failures };
      delete failures[key];
      return { active, failures, lastProgress: null, relayUsed: false, punchStartedAt: null, connectingKey: key,
        claimed: s.claimed.filter((k) => k !== key) };
    });
    pw = { savedTried: false, typed: null, generation: await book.bookGeneration().catch(() => null), savedExisted: false };
    steps({ type: "start" });
    const relay = path === "relay" || (deps.readRelay?.() ?? []).includes(key);
    const a = createAttempt(target, { relay, call: deps.call, channel: deps.channel, book, viewer: await deps.viewer(), log: deps.log });
    attempt = a;
    a.subscribe((p) => onProgress(a, active, p));
  }

  return {
    store,
    connect,
    cancel,
    retry() {
      const a = get().active;
      if (a) connect(a.target, { mode: a.mode, origin: a.origin });
    },
    dismiss(key) {
      set((s) => {
        const failures = { ...s.failures };
        delete failures[key];
        return { failures };
      });
      if (get().steps.outcome === "failed") steps({ type: "reset" });
    },
    claimFailure: (key) => set((s) => ({ claimed: s.claimed.includes(key) ? s.claimed : [...s.claimed, key] })),
    submitPassword(text) {
      if (!attempt || !text) return;
      pw.typed = text;
      set((s) => ({ password: s.password ? { ...s.password, checking: true, wrong: false } : null }));
      attempt.authenticate(text);
    },
    MIN_SHOW_MS,
  };
}
