// The request card: who asks, the code both sides see, the rights to grant, remembering the
// viewer, and accept, decline or block and report. Keyed by the request id by its users, so a new
// request starts with fresh choices.
import { forwardRef, useEffect, useId, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useFormat } from "../i18n/format.js";
import { HoldButton } from "./HoldButton.jsx";
import "./incoming.css";
import {
  accountAge, cautious, countdown, exchangeLinked, initialRights, remainingMs, RIGHTS, ROLES, spacedAddress, splitCode,
  toggleRight,
} from "./cardLogic.js";

function useNow() {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  return now;
}

function Requester({ request }) {
  const t = useT();
  const name = request.viewer_name;
  const device = request.viewer_device;
  const age = accountAge(request.account_age_days);
  const deviceLine = name ? device : t("incoming.selfNamed", { device });
  return (
    <div className="requester" id={request.describedBy} data-testid="requester">
      {request.is_agent && <div className="requester-agent">{t("incoming.agent", { name: name ?? device })}</div>}
      <div className="requester-name" data-testid="requester-name">
        {name ?? t("incoming.noName")}
        {name ? <span className="mark-verified" title={t("incoming.verified")} aria-label={t("incoming.verified")}>✔</span>
          : <span className="mark-warning" aria-hidden="true">⚠</span>}
      </div>
      <div className="requester-device">
        {request.viewer_address ? t("incoming.via", { address: spacedAddress(request.viewer_address), device: deviceLine })
          : deviceLine}
      </div>
      {age && <div className={`requester-age${request.account_age_days < 7 ? " warn" : ""}`} data-testid="requester-age">
        {t(age[0], age[1])}</div>}
      <div className="badges">
        {request.complaints && <span className="badge danger">{t("incoming.complaints")}</span>}
        {request.first_contact ? <span className="badge warning">{t("incoming.firstTime")}</span>
          : request.in_address_book && <span className="badge success">{t("incoming.inBook")}</span>}
      </div>
    </div>
  );
}

function Rights({ request, chosen, setChosen }) {
  const t = useT();
  const format = useFormat();
  const [open, setOpen] = useState(false);
  const exchange = exchangeLinked(request);
  return (
    <div className="rights">
      <button type="button" className="rights-toggle" aria-expanded={open} data-testid="rights-toggle"
        onClick={() => setOpen(!open)}>
        {t("incoming.rights")}: {format.list(chosen.map((r) => t(`incoming.permShort.${r}`)))}
      </button>
      {open && RIGHTS.filter((r) => !(exchange && r === "files")).map((r) => (
        <label key={r} className="switch">
          <input type="checkbox" role="switch" data-testid={`right-${r}`} checked={chosen.includes(r)}
            disabled={r === "view"} onChange={(e) => setChosen(toggleRight(chosen, r, e.target.checked, request))} />
          {t(exchange && r === "clipboard" ? "incoming.perm.exchange" : `incoming.perm.${r}`)}
        </label>
      ))}
    </div>
  );
}

function BlockView({ request, disabled, onAnswer, onBack, declineRef }) {
  const t = useT();
  const [claimed, setClaimed] = useState(null);
  const temporary = Boolean(request.temporary);
  return (
    <div className="block-view" data-testid="block-view">
      <p>{t(temporary ? "guest.declineBody" : "block.body")}</p>
      <p className="question">{t("report.claimed")}</p>
      <div className="roles">
        {ROLES.map((role) => (
          <button key={role} type="button" aria-pressed={claimed === role} data-testid={`role-${role}`}
            onClick={() => setClaimed(claimed === role ? null : role)}>{t(`report.claimed.${role}`)}</button>
        ))}
      </div>
      <p className="hint">{t(temporary ? "guest.declineReportHint" : "block.reportHint")}</p>
      <div className="card-buttons">
        <button type="button" ref={declineRef} data-decline="true" disabled={disabled} data-testid="block-decline"
          onClick={() => onAnswer(temporary ? { accept: false } : { accept: false, block: { report: false, claimed } })}>
          {t(temporary ? "incoming.decline" : "block.block")}
        </button>
        <button type="button" className="danger" disabled={disabled} data-testid="block-report"
          onClick={() => onAnswer({ accept: false, block: { report: true, claimed } })}>
          {t(temporary ? "guest.declineReport" : "block.blockReport")}
        </button>
      </div>
      <button type="button" className="link" onClick={onBack} data-testid="block-back">{t("report.back")}</button>
    </div>
  );
}

export const RequestCard = forwardRef(function RequestCard(
  { request, receivedAt, queued, busy, error, rotating, onAnswer, declineRef, headingId }, ref) {
  const t = useT();
  const now = useNow();
  const describedBy = useId();
  const [chosen, setChosen] = useState(() => initialRights(request));
  const [remember, setRemember] = useState(
    !request.temporary && !request.first_contact && Boolean(request.in_address_book));
  const [blockView, setBlockView] = useState(false);
  const [hint, setHint] = useState(null);
  const left = remainingMs(request, receivedAt, now);
  const disabled = Boolean(busy) || error === "unsupported";
  const showRemember = Boolean(rotating) && !request.temporary;
  const name = request.viewer_name ?? request.viewer_device;

  const accept = () => {
    if (disabled) return;
    if (!request.awaiting_show && remainingMs(request, receivedAt) <= 0) return;
    onAnswer({ accept: true, perms: chosen, ...(showRemember ? { remember } : {}) });
  };

  const title = blockView ? t(request.temporary ? "guest.declineTitle" : "block.title", { name }) : t("incoming.title");
  return (
    <div className="request-card" ref={ref} role="alertdialog" aria-modal="true" aria-labelledby={headingId}
      aria-describedby={describedBy} data-testid="request-card">
      <div className="card-head">
        <span className="app-mark" aria-hidden="true" />
        <h1 id={headingId}>{title}</h1>
        <span className="countdown" data-testid="countdown">{t("incoming.declinesIn", { time: countdown(left) })}</span>
      </div>
      <Requester request={{ ...request, describedBy }} />
      {blockView ? (
        <BlockView request={request} disabled={disabled} declineRef={declineRef}
          onAnswer={(a) => onAnswer({ perms: [], ...a })} onBack={() => setBlockView(false)} />
      ) : (
        <>
          {cautious(request) && (
            <p className={`scam ${request.complaints ? "danger" : "warning"}`} data-testid="scam">{t("incoming.scam")}</p>
          )}
          <div className="sas">
            <div className="sas-label">{t("incoming.sasLabel")}</div>
            <div className="sas-code" data-testid="sas">{splitCode(request.sas)}</div>
            <div className="sas-hint">{t("incoming.sasHint")}</div>
          </div>
          <Rights request={request} chosen={chosen} setChosen={setChosen} />
          {showRemember && (
            <label className="switch" title={t("incoming.remember.hint")}>
              <input type="checkbox" role="switch" data-testid="remember" checked={remember}
                onChange={(e) => setRemember(e.target.checked)} />
              {t("incoming.remember")}
              <span className="hint">{t("incoming.remember.hint")}</span>
            </label>
          )}
          {queued > 0 && <p className="queued" data-testid="queued">{t("incoming.queued", { count: queued })}</p>}
          <div className="card-buttons">
            <button type="button" ref={declineRef} data-decline="true" disabled={disabled} data-testid="decline"
              onClick={() => onAnswer({ accept: false, perms: [] })}>{t("incoming.decline")}</button>
            <HoldButton hold={cautious(request)} disabled={disabled || left <= 0} onAnswer={accept} onHint={setHint}
              data-testid="accept">{busy ? t("incoming.answering") : t("incoming.accept")}</HoldButton>
          </div>
          <button type="button" className="link" onClick={() => setBlockView(true)} data-testid="unknown">
            {t("incoming.unknown")}</button>
          <p className="hold-hint" aria-live="polite" data-testid="hold-hint">
            {hint === "hold" ? t("incoming.hold") : hint === "again" ? t("incoming.pressAgain") : ""}</p>
        </>
      )}
      {error && <p className="card-error" role="alert" data-testid="card-error">
        {t(error === "unsupported" ? "incoming.serviceUpgrade" : "incoming.answerFailed")}</p>}
    </div>
  );
});
