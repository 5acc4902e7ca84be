// One command at a time for a security dialog: answers are applied only while the dialog is open,
// its run counter has not moved and the account still has the same e-mail.
import { useCallback, useEffect, useRef, useState } from "react";
import { session } from "./account.js";

export function useDialogRun(email) {
  const [busy, setBusy] = useState(false);
  const [error, setErrorState] = useState(null);
  const [retryAt, setRetryAt] = useState(null);
  const [shake, setShake] = useState(0);
  const runs = useRef(0);
  const open = useRef(true);
  const running = useRef(false);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
      runs.current += 1;
    };
  }, []);

  const setError = useCallback((code, retryAfterS) => {
    setErrorState(code);
    setRetryAt(code && Number.isFinite(retryAfterS) ? Date.now() + retryAfterS * 1000 : null);
  }, []);

  // `call()` answers a reply or throws; `then(reply)` runs only for a current answer. False when
  // the answer was dropped or the run refused. `signsOut`: a success that signed out still counts.
  const run = useCallback(async (call, then, { signsOut = false } = {}) => {
    if (running.current || !email) return false;
    running.current = true;
    const mine = ++runs.current;
    setBusy(true);
    setError(null);
    let reply;
    try {
      reply = await call();
    } catch {
      reply = { ok: false, error: "network" };
    }
    const holder = session()?.email;
    const current = open.current && runs.current === mine && (holder === email || (signsOut && reply?.ok && !holder));
    running.current = false;
    if (open.current) setBusy(false);
    if (!current) return false;
    if (reply && reply.ok === false) {
      setError(reply.error, reply.retryAfterS);
      if (reply.error === "invalid-code") setShake((n) => n + 1);
    }
    await then?.(reply ?? { ok: false, error: "network" });
    return true;
  }, [email, setError]);

  // Drops whatever answer is still on its way.
  const drop = useCallback(() => {
    runs.current += 1;
    running.current = false;
    setBusy(false);
  }, []);

  return { busy, error, retryAt, shake, run, setError, drop, isOpen: () => open.current };
}
