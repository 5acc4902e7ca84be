// The steps of signing up: signUp, verifyEmail, choice, enroll and codes.
import { useEffect, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke } from "../shell/native.js";
import { toast } from "../services/toast.jsx";
import { CodeEntry, ErrorLine, PasswordField, useNow } from "./blocks.jsx";
import { CodesScreen, EnrollScreen } from "./enrollment.jsx";
import { PasswordRule } from "./signInSteps.jsx";
import { postponeReminder } from "./reminder.js";
import { emailLooksValid, formatTimeLeft } from "./text.js";

const LEGAL = { terms: "https://halvane.app/legal/terms/", consent: "https://halvane.app/legal/consent/" };
const RESEND_AFTER_MS = 60_000;
const openDocument = (url) => invoke("plugin:opener|open_url", { url }).catch(() => {});

export function SignUpStep({ flow, auth, step }) {
  const t = useT();
  const [email, setEmail] = useState(step.email ?? "");
  const [password, setPassword] = useState("");
  const [terms, setTerms] = useState(false);
  const [personalData, setPersonalData] = useState(false);
  const { busy, error, retryAt } = flow.state;
  const submit = (e) => {
    e.preventDefault();
    if (!emailLooksValid(email)) return flow.setError("invalid-email");
    if (!terms || !personalData) return flow.setError("consents-required");
    const trimmed = email.trim();
    flow.act(() => auth.signUp({ email, password, terms, personalData }),
      (r) => ({ step: { name: "verifyEmail", pending: r.pending, email: trimmed } }));
  };
  return (
    <form onSubmit={submit} data-testid="step-signUp">
      <h2>{t("auth.signUp.title")}</h2>
      <div className="field">
        <label htmlFor="auth-new-email">{t("auth.email")}</label>
        <input id="auth-new-email" type="text" inputMode="email" autoComplete="email" spellCheck={false} value={email} readOnly={busy}
          onChange={(e) => setEmail(e.target.value)} data-testid="email" />
      </div>
      <PasswordField label={t("auth.password.new")} value={password} onChange={setPassword} readOnly={busy}
        autoComplete="new-password" />
      <PasswordRule password={password} />
      {[["terms", terms, setTerms, "auth.consent.terms", "auth.doc.terms"],
        ["data", personalData, setPersonalData, "auth.consent.data", "auth.doc.consent"]].map(([key, on, set, label, doc]) => (
        <div className="check-row" key={key}>
          <label className="check">
            <input type="checkbox" checked={on} onChange={(e) => set(e.target.checked)} data-testid={`consent-${key}`} />
            {t(label)}
          </label>
          <button type="button" className="link" data-testid={`doc-${key}`}
            onClick={() => openDocument(key === "terms" ? LEGAL.terms : LEGAL.consent)}>{t(doc)}</button>
        </div>
      ))}
      <ErrorLine error={error} retryAt={retryAt} />
      <button type="submit" className="primary" disabled={busy} data-testid="sign-up-submit">{t("auth.signUp.submit")}</button>
      <button type="button" className="link" onClick={() => flow.go({ name: "signIn", email }, -1)} data-testid="to-sign-in">
        {t("auth.signUp.toSignIn")}</button>
    </form>
  );
}

export function VerifyEmailStep({ flow, auth, step }) {
  const t = useT();
  const [resendAt, setResendAt] = useState(() => Date.now() + RESEND_AFTER_MS);
  const [resending, setResending] = useState(false);
  const now = useNow(true);
  const { busy, error, retryAt, shake } = flow.state;
  const send = (code) => flow.act(() => auth.verifyEmail({ pending: step.pending, code }), (r) => {
    const data = { pending: step.pending, email: step.email, secret: r.secret, uri: r.uri, canSkipTotp: r.canSkipTotp === true };
    return { step: { ...data, name: data.canSkipTotp ? "choice" : "enroll" } };
  });
  const resend = async () => {
    if (resending) return;
    setResending(true);
    try {
      const r = await auth.resendEmail({ pending: step.pending });
      if (r?.ok) {
        setResendAt(Date.now() + RESEND_AFTER_MS);
        toast({ title: t("auth.verify.sent") });
      }
    } catch {
      // a failed resend shows nothing
    } finally {
      setResending(false);
    }
  };
  return (
    <div data-testid="step-verifyEmail">
      <h2>{t("auth.verify.title")}</h2>
      <p>{t("auth.verify.body", { email: step.email })}</p>
      <CodeEntry onComplete={send} shake={shake} readOnly={busy} />
      <ErrorLine error={error} retryAt={retryAt} />
      {now < resendAt
        ? <div className="muted" data-testid="resend-in">{t("auth.verify.resendIn", { time: formatTimeLeft(resendAt - now) })}</div>
        : <button type="button" className="link" onClick={resend} disabled={resending} data-testid="resend">
          {t("auth.verify.resend")}</button>}
      <button type="button" className="link" onClick={() => flow.go({ name: "signUp", email: step.email }, -1)}
        data-testid="change-email">{t("auth.verify.changeEmail")}</button>
    </div>
  );
}

function Restart({ flow, step }) {
  const t = useT();
  if (flow.state.error !== "expired") return null;
  return <button type="button" className="link" onClick={() => flow.go({ name: "signUp", email: step.email }, -1)}
    data-testid="restart-setup">{t("auth.enrollment.restart")}</button>;
}

export function ChoiceStep({ flow, auth, step }) {
  const t = useT();
  const { busy, error, retryAt } = flow.state;
  const later = () => flow.act(() => auth.finishSignUp({ pending: step.pending, skipTotp: true }), (r) => {
    postponeReminder(step.email);
    return { me: r.me };
  });
  useEffect(() => {
    if (error === "deferral-disabled") {
      flow.go({ ...step, name: "enroll", canSkipTotp: false });
      flow.setError("deferral-disabled");
    }
  }, [error]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div data-testid="step-choice">
      <h2>{t("auth.choice.title")}</h2>
      <p>{t("auth.choice.body")}</p>
      <ErrorLine error={error} retryAt={retryAt} />
      <button type="button" className="primary" disabled={busy} onClick={() => flow.go({ ...step, name: "enroll" })}
        data-testid="choice-setup">{t("auth.choice.setup")}</button>
      <button type="button" disabled={busy} onClick={later} data-testid="choice-later">{t("auth.choice.later")}</button>
      <Restart flow={flow} step={step} />
    </div>
  );
}

export function EnrollStep({ flow, auth, step }) {
  const t = useT();
  const { busy, error, retryAt, shake, accepted } = flow.state;
  const send = (code) => flow.act(() => auth.confirmTotp({ pending: step.pending, code }),
    (r) => ({ step: { name: "codes", pending: step.pending, email: step.email, codes: r.backupCodes ?? [] } }));
  const back = () => flow.go({ ...step, name: step.canSkipTotp ? "choice" : "verifyEmail" }, -1);
  return (
    <div data-testid="step-enroll">
      <h2>{t("auth.enroll.title")}</h2>
      <EnrollScreen uri={step.uri} secret={step.secret} onCode={send} shake={shake} busy={busy} accepted={accepted} />
      <ErrorLine error={error} retryAt={retryAt} />
      <button type="button" className="link" onClick={back} data-testid="enroll-back">{t("auth.back")}</button>
      <Restart flow={flow} step={step} />
    </div>
  );
}

export function CodesStep({ flow, auth, step }) {
  const t = useT();
  const { busy, error, retryAt } = flow.state;
  const done = () => flow.act(() => auth.finishSignUp({ pending: step.pending, skipTotp: false }), (r) => ({ me: r.me }));
  return (
    <div data-testid="step-codes">
      <h2>{t("auth.codes.title")}</h2>
      <CodesScreen codes={step.codes} onDone={done} busy={busy} />
      <ErrorLine error={error} retryAt={retryAt} />
      <Restart flow={flow} step={step} />
    </div>
  );
}
