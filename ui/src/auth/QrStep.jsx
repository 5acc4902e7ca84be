// QR sign-in on this device: start a request, show its code, ask once a second whether it was
// approved (waiting while the page is hidden), then finish.
import { useEffect, useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { ErrorLine, useNow } from "./blocks.jsx";
import { QrCard } from "./enrollment.jsx";
import { isStorageFailure, formatTimeLeft } from "./text.js";
import { newRequest } from "./signInSteps.jsx";

const POLL_MS = 1000;

export function QrStep({ flow, auth, step }) {
  const t = useT();
  const { request } = step;
  const [code, setCode] = useState(null); // {payload, expiresAt}
  const [stage, setStage] = useState("loading"); // loading, shown, finishing, expired, failed
  const live = useRef(true);
  const { busy, error, retryAt, accepted } = flow.state;
  const now = useNow(true);

  useEffect(() => {
    live.current = true;
    let timer = null;
    const current = () => live.current && flow.ref.current.step.request === request && !flow.ref.current.closed;
    const poll = () => {
      timer = setTimeout(async () => {
        if (!current()) return;
        if (document.hidden) return poll();
        let reply;
        try {
          reply = await auth.qr.status({ request });
        } catch (e) {
          if (current()) flow.dispatch({ type: "thrown", storage: isStorageFailure(e), request });
          return;
        }
        if (!current()) return;
        if (!reply?.ok) {
          setStage("failed");
          flow.dispatch({ type: "failed", reply: reply ?? { error: "network" }, now: Date.now(), request });
        } else if (reply.state === "approved") {
          setStage("finishing");
          flow.act(() => auth.qr.finish({ request }), (r) => ({ me: r.me }), { request })
            .then(() => current() && !flow.ref.current.accepted && setStage((s) => (s === "finishing" ? "failed" : s)));
        } else if (reply.state === "pending") {
          poll();
        } else {
          setStage("expired");
        }
      }, POLL_MS);
    };
    flow.act(() => auth.qr.start({ request }), (r) => {
      setCode({ payload: r.payload, expiresAt: Date.parse(r.expires_at) });
      setStage("shown");
      poll();
      return {};
    }, { request }).then(() => {
      if (current() && flow.ref.current.error) setStage(flow.ref.current.error === "expired" ? "expired" : "failed");
    });
    return () => {
      live.current = false;
      clearTimeout(timer);
    };
  }, [request]); // eslint-disable-line react-hooks/exhaustive-deps

  const left = code ? code.expiresAt - now : 0;
  const expired = stage === "expired" || (stage === "shown" && code && !(left > 0));
  const gone = expired || stage === "failed";
  const line = stage === "finishing" ? t("auth.qr.finishing")
    : stage === "shown" && !expired ? t("auth.qr.remaining", { time: formatTimeLeft(left) }) : t("auth.qr.scope");
  const refreshBlocked = busy || accepted || (retryAt != null && now < retryAt);

  return (
    <div data-testid="step-qr">
      <h2>{t("auth.qr.title")}</h2>
      <p>{t("auth.qr.body")}</p>
      <div className="qr-place" data-testid="qr-place" data-stage={expired ? "expired" : stage}>
        {gone ? (
          <div className="qr-gone">
            <div data-testid="qr-gone">{t(expired ? "auth.qr.expired" : "auth.qr.unavailable")}</div>
            <button type="button" disabled={refreshBlocked} data-testid="qr-refresh"
              onClick={() => flow.go({ name: "qr", request: newRequest() })}>{t("auth.qr.refresh")}</button>
          </div>
        ) : code ? <QrCard text={code.payload} size={196} /> : <div className="muted">{t("mobile.loading")}</div>}
      </div>
      <div className="muted" data-testid="qr-line">{line}</div>
      <ErrorLine error={error} retryAt={retryAt} />
      <button type="button" className="link" disabled={accepted} data-testid="qr-email"
        onClick={() => flow.go({ name: "signIn" }, -1)}>{t("auth.qr.email")}</button>
    </div>
  );
}
