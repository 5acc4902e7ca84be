// The flow runner of one canvas: the reducer's state in React, its effects carried out, and
// actions that await the adapter under the busy flag.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { initialFlow, reduce } from "./flow.js";
import { isStorageFailure } from "./text.js";
import { ACCOUNT_KEY } from "./account.js";
import { invalidate } from "../services/query.js";

export function useFlow(first, { auth, onAccepted }) {
  const [state, setState] = useState(() => initialFlow(first));
  const ref = useRef(state);
  const accepted = useRef(onAccepted);
  const closeWhenIdle = useRef(false);
  accepted.current = onAccepted;

  const dispatch = useCallback((event) => {
    const [next, effects] = reduce(ref.current, event);
    ref.current = next;
    setState(next);
    for (const effect of effects) {
      if (effect.type === "qr.cancel") auth.qr.cancel({ request: effect.request }).catch(() => {});
      else if (effect.type === "refetchAccount") invalidate(ACCOUNT_KEY);
      else if (effect.type === "accepted") accepted.current?.(effect.me);
    }
    return next;
  }, [auth]);

  // Runs `call` unless refused; `onOk(reply)` answers {step, direction} or {me}, or nothing.
  const act = useCallback(async (call, onOk, { request } = {}) => {
    const before = ref.current;
    if (dispatch({ type: "begin" }) === before) return;
    let reply;
    try {
      reply = await call();
    } catch (e) {
      dispatch({ type: "thrown", storage: isStorageFailure(e), request });
      return;
    } finally {
      // The canvas went away while this ran: it closes once the answer is in.
      if (closeWhenIdle.current) queueMicrotask(() => dispatch({ type: "close" }));
    }
    const s = ref.current;
    const current = !s.closed && (request === undefined || (s.step.name === "qr" && s.step.request === request));
    if (!reply?.ok) {
      dispatch({ type: "failed", reply: reply && typeof reply === "object" ? reply : { error: "network" }, now: Date.now(), request });
      return;
    }
    dispatch({ type: "succeeded", request, ...(current ? onOk?.(reply) ?? {} : {}) });
  }, [dispatch]);

  const go = useCallback((step, direction = 1) => dispatch({ type: "go", step, direction }), [dispatch]);
  const setError = useCallback((error) => dispatch({ type: "error", error }), [dispatch]);
  const close = useCallback(() => dispatch({ type: "close" }), [dispatch]);

  // A canvas that goes away counts as closed: late answers are dropped and a QR request goes. The
  // check waits a moment, so a development remount does not close it; while an action runs it
  // waits for its answer, as a sign-in that just succeeded makes the required canvas go away and
  // its completed QR request must not be withdrawn.
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      queueMicrotask(() => {
        if (mounted.current || ref.current.closed) return;
        if (ref.current.busy) closeWhenIdle.current = true;
        else close();
      });
    };
  }, [close]);

  return useMemo(() => ({ state, ref, act, go, setError, close, dispatch }), [state, act, go, setError, close, dispatch]);
}
