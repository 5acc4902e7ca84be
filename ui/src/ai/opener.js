// Opening a remote tab for an agent: one open per computer at a time, with every request for that
// computer waiting on it, and the tab opener that follows one connection to its outcome.
//
// deps: {call(cmd, args), channel(onmessage), computers() -> list, savedPassword(id), relayOf(id),
// sessions (open, findByTarget), answer(request, result), connected(tab, computer, agent)}
export function createOpens(deps) {
  const opens = new Map(); // computer id -> {waiters, waiting}

  function report(computerId, result) {
    const open = opens.get(computerId);
    if (!open) return;
    for (const request of open.waiters) deps.answer(request, result);
    if (result.outcome === "waiting") open.waiting = true;
    else opens.delete(computerId);
  }

  async function handle({ request, computer_id: computerId, agent }) {
    const open = opens.get(computerId);
    if (open) {
      open.waiters.push(request);
      if (open.waiting) deps.answer(request, { outcome: "waiting" });
      return;
    }
    opens.set(computerId, { waiters: [request], waiting: false });
    const list = await Promise.resolve().then(deps.computers).catch(() => []);
    const computer = (Array.isArray(list) ? list : []).find((c) => c.id === computerId) ?? null;
    openTab(computer, request, agent, (result) => {
      report(computerId, result);
      if (result.outcome === "session" && result.attached === false) deps.connected(result.session, computer, agent);
    });
  }

  function openTab(computer, request, agent, outcome) {
    if (!computer) return outcome({ outcome: "failed", code: "not_found" });
    const target = { computerId: computer.id, address: computer.address, name: computer.name };
    const existing = deps.sessions.findByTarget(target);
    if (existing) return outcome({ outcome: "session", session: existing.id, attached: true });
    let done = false;
    let waited = false;
    let triedSaved = false;
    let view = null;
    const finish = (result) => {
      done = true;
      outcome(result);
    };
    const cancel = () => view && deps.call("engine_close", { id: view }).catch(() => {});
    const attempt = (password) => {
      const onState = deps.channel(async (p) => {
        if (done || !p || typeof p !== "object") return;
        if (p.state === "awaiting_host" && !waited) {
          waited = true;
          outcome({ outcome: "waiting" });
        } else if (p.state === "auth") {
          cancel();
          if (p.detail?.auth === "wrong" || triedSaved) return finish({ outcome: "failed", code: "auth_wrong" });
          triedSaved = true;
          const saved = await Promise.resolve().then(() => deps.savedPassword(computer.id)).catch(() => null);
          if (done) return;
          if (saved) attempt(saved);
          else finish({ outcome: "failed", code: "auth_required" });
        } else if (p.state === "connected") {
          const id = p.detail?.session_id ?? `s-${computer.address}-ai${request}`;
          deps.sessions.open({ id, target, kind: computer.kind ?? null, os: computer.os ?? null,
            path: p.path ?? "direct", rttMs: computer.rtt_ms ?? null, agent }, { focus: false });
          finish({ outcome: "session", session: id, attached: false });
        } else if (p.state === "failed") {
          finish({ outcome: "failed", code: p.detail?.reason ?? "offline" });
        }
      });
      deps.call("engine_connect", { address: computer.address, password: password ?? null,
        relay: deps.relayOf(computer.id), computer: computer.id, agent, onState }).then(
        (id) => (view = typeof id === "string" ? id : view),
        (e) => !done && finish({ outcome: "failed", code: typeof e === "string" ? e : "offline" }),
      );
    };
    attempt(null);
    return undefined;
  }

  return { handle };
}
