// The steps of signing in and of the password reset: signIn, totp, backup, forgot and reset.
import { useEffect, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { toast } from "../services/toast.jsx";
import { CodeEntry, ErrorLine, PasswordField } from "./blocks.jsx";
import { emailLooksValid } from "./text.js";

export const newRequest = () => crypto.randomUUID();
const CAPABILITIES_REUSED_MS = 60_000;
let capabilities = null; // {at, promise}

// The capabilities answer, reused for a minute; a failed ask is not retried.
function qrCapabilities(auth) {
  if (!capabilities || Date.now() - capabilities.at > CAPABILITIES_REUSED_MS)
    capabilities = { at: Date.now(), promise: auth.qr.capabilities().catch(() => ({ login_v1: false })) };
  return capabilities.promise;
}
export const forgetCapabilities = () => (capabilities = null);

function EmailField({ value, onChange, readOnly }) {
  const t = useT();
  return (
    <div className="field">
      <label htmlFor="auth-email">{t("auth.email")}</label>
      <input id="auth-email" type="text" inputMode="email" autoComplete="email" spellCheck={false} value={value} readOnly={readOnly}
        onChange={(e) => onChange(e.target.value)} data-testid="email" />
    </div>
  );
}

export function SignInStep({ flow, auth, step }) {
  const t = useT();
  const [email, setEmail] = useState(step.email ?? "");
  const [password, setPassword] = useState("");
  const [qr, setQr] = useState(false);
  const { busy, error, retryAt } = flow.state;
  useEffect(() => {
    let live = true;
    qrCapabilities(auth).then((c) => live && setQr(c?.login_v1 === true && c?.ttl_seconds === 60));
    return () => (live = false);
  }, [auth]);
  const submit = (e) => {
    e.preventDefault();
    if (!emailLooksValid(email)) return flow.setError("invalid-email");
    const trimmed = email.trim();
    flow.act(async () => {
      const r = await auth.signIn({ email, password });
      if (!r?.ok || r.totpRequired) return r;
      const v = await auth.verifySignIn({ challenge: r.challenge, code: "", backup: false });
      return v?.ok ? { ...v, signedIn: true } : v;
    }, (r) => (r.signedIn ? { me: r.me } : { step: { name: "totp", challenge: r.challenge, email: trimmed } }));
  };
  return (
    <form onSubmit={submit} data-testid="step-signIn">
      <h2>{t("auth.signIn.title")}</h2>
      <EmailField value={email} onChange={setEmail} readOnly={busy} />
      <PasswordField value={password} onChange={setPassword} readOnly={busy} />
      <ErrorLine error={error} retryAt={retryAt} />
      <button type="submit" className="primary" disabled={busy} data-testid="sign-in-submit">{t("auth.signIn.submit")}</button>
      <div className="links">
        <button type="button" className="link" onClick={() => flow.go({ name: "forgot", email })} data-testid="to-forgot">
          {t("auth.forgot")}</button>
        <button type="button" className="link" onClick={() => flow.go({ name: "signUp", email })} data-testid="to-sign-up">
          {t("auth.signIn.toSignUp")}</button>
        {qr && <button type="button" className="link" onClick={() => flow.go({ name: "qr", request: newRequest() })}
          data-testid="to-qr">{t("auth.qr.entry")}</button>}
      </div>
    </form>
  );
}

export function TotpStep({ flow, auth, step }) {
  const t = useT();
  const [code, setCode] = useState("");
  const { busy, error, retryAt, shake, accepted } = flow.state;
  const send = (c) => flow.act(() => auth.verifySignIn({ challenge: step.challenge, code: c, backup: false }), (r) => ({ me: r.me }));
  return (
    <form onSubmit={(e) => { e.preventDefault(); if (code.length === 6) send(code); }} data-testid="step-totp">
      <h2>{t("auth.totp.title")}</h2>
      <p>{t("auth.totp.body")}</p>
      <CodeEntry onComplete={send} onValue={setCode} shake={shake} readOnly={busy} accepted={accepted} />
      <ErrorLine error={error} retryAt={retryAt} />
      <div className="links">
        <button type="button" className="link" onClick={() => flow.go({ ...step, name: "backup" })} data-testid="to-backup">
          {t("auth.totp.useBackup")}</button>
        <button type="button" className="link" onClick={() => flow.go({ name: "signIn", email: step.email }, -1)}
          data-testid="other-account">{t("auth.otherAccount")}</button>
      </div>
    </form>
  );
}

export function BackupStep({ flow, auth, step }) {
  const t = useT();
  const [code, setCode] = useState("");
  const { busy, error, retryAt } = flow.state;
  const submit = (e) => {
    e.preventDefault();
    flow.act(() => auth.verifySignIn({ challenge: step.challenge, code: code.toUpperCase(), backup: true }), (r) => ({ me: r.me }));
  };
  return (
    <form onSubmit={submit} data-testid="step-backup">
      <h2>{t("auth.backup.title")}</h2>
      <input value={code.toUpperCase()} placeholder="XXXX-XXXX" readOnly={busy} autoComplete="one-time-code"
        onChange={(e) => setCode(e.target.value)} data-testid="backup-code" aria-label={t("auth.backup.title")} />
      <ErrorLine error={error} retryAt={retryAt} />
      <button type="submit" className="primary" disabled={busy || !code.trim()} data-testid="backup-submit">
        {t("auth.signIn.continue")}</button>
      <button type="button" className="link" onClick={() => flow.go({ ...step, name: "totp" }, -1)} data-testid="to-totp">
        {t("auth.backup.useTotp")}</button>
    </form>
  );
}

export function ForgotStep({ flow, auth, step, heading, body, submitLabel, onCancel }) {
  const t = useT();
  const [email, setEmail] = useState(step.email ?? "");
  const { busy, error, retryAt } = flow.state;
  const submit = (e) => {
    e.preventDefault();
    if (!emailLooksValid(email)) return flow.setError("invalid-email");
    const trimmed = email.trim();
    flow.act(() => auth.resetPassword({ email }), (r) => ({ step: { name: "reset", pending: r.pending, email: trimmed } }));
  };
  return (
    <form onSubmit={submit} data-testid="step-forgot">
      <h2>{heading ?? t("auth.forgot.title")}</h2>
      <p>{body ?? t("auth.forgot.body")}</p>
      {!onCancel && <EmailField value={email} onChange={setEmail} readOnly={busy} />}
      <ErrorLine error={error} retryAt={retryAt} />
      <button type="submit" className="primary" disabled={busy} data-testid="forgot-submit">
        {submitLabel ?? t("auth.forgot.submit")}</button>
      {onCancel
        ? <button type="button" onClick={onCancel} disabled={busy} data-testid="forgot-cancel">{t("common.cancel")}</button>
        : <button type="button" className="link" onClick={() => flow.go({ name: "signIn", email }, -1)} data-testid="forgot-back">
          {t("auth.back")}</button>}
    </form>
  );
}

export function ResetStep({ flow, auth, step, onSaved }) {
  const t = useT();
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const { busy, error, retryAt, shake } = flow.state;
  const submit = (e) => {
    e.preventDefault();
    flow.act(() => auth.setNewPassword({ pending: step.pending, code, password }), () => {
      if (onSaved) return onSaved();
      toast({ title: t("auth.reset.done") });
      return { step: { name: "signIn", email: step.email }, direction: -1 };
    });
  };
  return (
    <form onSubmit={submit} data-testid="step-reset">
      <h2>{t("auth.reset.title")}</h2>
      <p>{t("auth.reset.body", { email: step.email })}</p>
      <CodeEntry onValue={setCode} shake={shake} readOnly={busy} />
      <PasswordField label={t("auth.password.new")} value={password} onChange={setPassword} readOnly={busy}
        autoComplete="new-password" />
      <PasswordRule password={password} />
      <ErrorLine error={error} retryAt={retryAt} />
      <button type="submit" className="primary" disabled={busy || code.length !== 6 || !password} data-testid="reset-submit">
        {t("auth.reset.submit")}</button>
      <button type="button" className="link" onClick={() => flow.go({ name: "forgot", email: step.email }, -1)}
        data-testid="reset-back">{t("auth.back")}</button>
    </form>
  );
}

export function PasswordRule({ password }) {
  const t = useT();
  const met = [...password].length >= 10;
  return <div className={`rule${met ? " met" : ""}`} data-testid="password-rule" data-met={met}>{t("auth.password.rule")}</div>;
}
