// One connection attempt: drives engine_connect (or engine_assistance_connect for a help code)
// and turns its progress channels into one stream of progress objects for its subscribers. Each
// try carries a number, so that late objects of a replaced try are dropped.
import { helpCode, normalisePassword, validAddress } from "./address.js";
import { failedFromError, made } from "./failures.js";

// deps: {call(cmd, args), channel(onmessage) -> channel, book (the account adapter's family),
// viewer (whether this build has a viewer), now(), uuid(), log(text)}
export function createAttempt(target, { relay = false, keepListening = false, ...deps }) {
  const { call, channel, book, now = () => performance.now(), uuid = () => crypto.randomUUID(), log = () => {} } = deps;
  const born = now();
  const subscribers = new Set();
  let started = false;
  let over = false; // "failed", "connected" or cancelled: nothing more is delivered
  let tryNo = 0;
  let connectedOnce = false;
  let view = null; // the current try: {id (once known), closed}
  let help = null; // {attemptId} of a help-code attempt
  let computer = null;
  let pair = null;
  let generation;
  let stopBook = () => {};

  const t = () => now() - born;
  const deliver = (p) => {
    if (over) return;
    if (p.state === "failed" || (p.state === "connected" && !keepListening)) over = true;
    for (const fn of [...subscribers]) {
      try {
        fn(p);
      } catch {
        // a subscriber's fault is its own
      }
    }
  };
  const closeView = () => {
    if (help) call("engine_assistance_cancel", { attemptId: help.attemptId }).catch(() => {});
    else if (view && !view.closed) {
      view.closed = true;
      if (view.id) call("engine_close", { id: view.id }).catch(() => {});
    }
  };
  const fail = (reason, attempt = Math.max(tryNo, 1), extra = {}) => deliver(made("failed", { reason, ...extra }, attempt, t()));

  function end() {
    if (connectedOnce) view = null; // the session is the sessions' now
    over = true;
    subscribers.clear();
    stopBook();
    closeView();
  }

  async function watchGeneration() {
    generation = await book.bookGeneration().catch(() => null);
    stopBook = book.onBookChanged(async () => {
      const now = await book.bookGeneration().catch(() => null);
      // A book that finishes opening after the attempt began is the same account's, not a change.
      if (!over && generation === null && now !== null) generation = now;
      else if (!over && now !== generation) end();
    });
    // An attempt that ended while the generation was read would otherwise keep this subscription.
    if (over) stopBook();
  }

  function startHelp(code) {
    tryNo = 1;
    help = { attemptId: uuid() };
    deliver(made("resolving", null, 1, t()));
    const onState = channel((p) => {
      if (over || !p || typeof p !== "object") return;
      if (p.state === "auth") {
        closeView();
        return fail("service", 1);
      }
      if (p.state === "failed") closeView();
      deliver({ ...p, attempt: 1 });
    });
    call("engine_assistance_connect", { code, relay, onState, attemptId: help.attemptId }).catch((e) => {
      if (over) return;
      closeView();
      if (e === "expired" || e === "invalid-code") return fail("assistance_code_invalid", 1);
      deliver(failedFromError(e, 1, t()));
    });
  }

  function tryOnce(password) {
    const mine = ++tryNo;
    const rec = { id: null, closed: false };
    view = rec;
    const withPassword = password != null;
    if (!withPassword) deliver(made("resolving", null, mine, t()));
    const onState = channel((raw) => {
      if (over || mine !== tryNo || !raw || typeof raw !== "object") return;
      let p = { ...raw, attempt: mine };
      if (withPassword && (p.state === "resolving" || p.state === "punching")) return;
      if (p.state === "connected") connectedOnce = true;
      else if (p.state === "auth" && connectedOnce) p = made("failed", { reason: "rejected" }, mine, t());
      if (p.state === "failed" || p.state === "auth") closeView();
      deliver(p);
    });
    const args = { address: target.address, password: withPassword ? password : null, relay, onState };
    if (pair) args.pair = pair;
    if (computer?.id) args.computer = computer.id;
    call("engine_connect", args).then(
      (id) => {
        if (typeof id !== "string") return;
        rec.id = id;
        // A try closed before its view was known: its view goes now.
        if (rec.closed) call("engine_close", { id }).catch(() => {});
      },
      (e) => {
        if (mine !== tryNo || over) return;
        deliver(failedFromError(e, mine, t()));
      },
    );
  }

  async function begin() {
    await watchGeneration();
    if (over) return;
    if (deps.viewer === false) return fail("unsupported", 1);
    const code = helpCode(target.address);
    if (code) return startHelp(code);
    if (!target.computerId && !validAddress(target.address)) return fail("not_found", 1);
    const computers = await book.computers().catch(() => []);
    computer = target.computerId
      ? computers.find((c) => c.id === target.computerId) ?? null
      : computers.find((c) => c.address === validAddress(target.address)) ?? null;
    if (target.computerId && !computer) return fail("not_found", 1);
    if (computer?.paired) {
      const pairs = await book.pairs().catch(() => ({}));
      pair = pairs[computer.id] ?? null;
      if (!pair) {
        log("connect: a computer of the book with a pair, its pair not here");
        return fail("not_found", 1);
      }
    }
    if (over) return;
    target = { ...target, address: target.address ?? computer?.address };
    if (computer && computer.device_access?.state !== "granted" && (computer.password_saved || computer.access === "unattended")) {
      tryNo = 1;
      deliver(made("resolving", null, 1, t()));
      const auth = made("auth", { auth: "required" }, 1, t());
      for (const fn of [...subscribers]) fn(auth);
      return;
    }
    tryOnce(null);
  }

  return {
    target,
    get computer() {
      return computer;
    },
    subscribe(fn) {
      subscribers.add(fn);
      if (!started) {
        started = true;
        begin().catch(() => fail("service"));
      }
      return () => subscribers.delete(fn);
    },
    authenticate(password) {
      if (over) return;
      closeView();
      tryOnce(normalisePassword(password));
    },
    cancel: end,
  };
}
