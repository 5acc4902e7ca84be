// The steps of an attempt: four nodes (a relay one when used), the state's text, a confirmation
// code, and on failure the reason with retry, more and close.
import { useEffect, useRef } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { groupDigits, targetKey } from "./address.js";
import { failureText } from "./failures.js";
import { nodeOf } from "./steps.js";
import { useConnection } from "./ViewerProvider.jsx";

const TEXT = { resolving: "steps.resolving", punching: "steps.punching", relay: "steps.relay", securing: "steps.securing",
  awaiting_host: "steps.awaiting", auth: "steps.auth", reconnecting: "steps.reconnecting", connected: "steps.connected.short" };

export function StepsDisplay({ floating = false }) {
  const t = useT();
  const conn = useConnection();
  const retry = useRef(null);
  const failed = conn.steps.outcome === "failed";
  const target = conn.active?.target;
  const failure = failed && target ? conn.failures[targetKey(target)] : null;
  useEffect(() => {
    if (failed) retry.current?.focus();
  }, [failed]);
  const latest = conn.steps.latest ?? conn.lastProgress;
  const state = failed ? conn.lastProgress?.state : latest?.state;
  const current = nodeOf(state ?? "resolving");
  const nodes = ["steps.node.search", "steps.node.direct", "steps.node.secure", "steps.node.confirm"];
  if (conn.relayUsed) nodes.splice(2, 0, "steps.node.relay");
  const who = target?.name ? t("steps.target", { name: target.name, address: groupDigits(target.address ?? "") }) : groupDigits(target?.address ?? "");
  const sas = !failed && latest?.state === "awaiting_host" ? latest.detail?.sas : null;
  return (
    <section className={`steps${floating ? " steps-floating" : ""}`} data-testid="steps" data-floating={floating ? "" : undefined}
      data-outcome={conn.steps.outcome ?? ""} aria-live="polite">
      <ol className="steps-nodes">
        {nodes.map((id, i) => (
          <li key={id} className={i === current ? (failed ? "current failed" : "current") : i < current ? "done" : ""}>{t(id)}</li>
        ))}
      </ol>
      {failed ? (
        <div role="alert">
          <strong>{t("steps.failed")}</strong>
          <p data-testid="steps-failure">{failureText(t, { ...failure, address: groupDigits(failure?.address ?? "") })}</p>
          {failure?.reason !== "assistance_code_invalid" && (
            <button ref={retry} type="button" data-testid="steps-retry" onClick={conn.retry}>{t("common.retry")}</button>
          )}
          <a href="/help/connect" target="_blank" rel="noreferrer">{t("common.more")}</a>
          <button type="button" data-testid="steps-dismiss" onClick={() => conn.dismiss(targetKey(target))}>{t("steps.dismiss")}</button>
        </div>
      ) : (
        <div>
          <p data-testid="steps-text">
            {t(TEXT[state] ?? "steps.securing", { address: groupDigits(target?.address ?? "") })} · {who}
          </p>
          {sas && (
            <div className="steps-sas">
              <span>{t("steps.sas.label")}</span>
              <strong data-testid="steps-sas">{groupDigits(String(sas))}</strong>
              <span>{t("steps.sas.hint")}</span>
            </div>
          )}
          {conn.steps.outcome === null && <button type="button" data-testid="steps-cancel" onClick={conn.cancel}>{t("steps.cancel")}</button>}
        </div>
      )}
    </section>
  );
}
