// The building blocks the sign-in and security screens share: the password field, the six-digit
// code entry, the error line with its countdown, a second's clock and the motion preference.
import { useEffect, useId, useRef, useState, useSyncExternalStore } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { CODE_LENGTH, codeDigits, formatTimeLeft, KNOWN_ERRORS } from "./text.js";

export { formatTimeLeft };

// Date.now(), refreshed every second while `on`.
export function useNow(on = true) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}

const REDUCED = "(prefers-reduced-motion: reduce)";
export function useFullMotion() {
  const { settings } = useSettings();
  const reduced = useSyncExternalStore((fn) => {
    const q = window.matchMedia?.(REDUCED);
    q?.addEventListener("change", fn);
    return () => q?.removeEventListener("change", fn);
  }, () => Boolean(window.matchMedia?.(REDUCED).matches));
  return settings.animation === "high" || (settings.animation === "auto" && !reduced);
}

export function PasswordField({ label, value, onChange, readOnly, autoComplete = "current-password", testId = "password" }) {
  const t = useT();
  const id = useId();
  const [shown, setShown] = useState(false);
  const [caps, setCaps] = useState(false);
  const watchCaps = (e) => setCaps(Boolean(e.getModifierState?.("CapsLock")));
  return (
    <div className="field">
      <label htmlFor={id}>{label ?? t("auth.password")}</label>
      <div className="password-row">
        <input id={id} type={shown ? "text" : "password"} value={value} readOnly={readOnly}
          autoComplete={autoComplete} data-testid={testId}
          onChange={(e) => onChange(e.target.value)} onKeyDown={watchCaps} onKeyUp={watchCaps} />
        <button type="button" onClick={() => setShown((s) => !s)} data-testid={`${testId}-toggle`}
          aria-pressed={shown}>
          {shown ? t("auth.password.hide") : t("auth.password.show")}
        </button>
      </div>
      {caps && <div className="field-hint" data-testid="caps-lock">{t("auth.password.capsLock")}</div>}
    </div>
  );
}

const SHAKE = [0, -9, 8, -6, 4, -2, 0];

// Digits only, at most six; `onComplete` runs when six digits differ from what was there before.
// Each rise of `shake` empties it (and shakes it with full motion).
export function CodeEntry({ onComplete, shake = 0, readOnly, accepted, label, testId = "code", onValue }) {
  const t = useT();
  const id = useId();
  const [value, setValue] = useState("");
  const box = useRef(null);
  const fullMotion = useFullMotion();
  const lastShake = useRef(shake);
  useEffect(() => {
    if (shake === lastShake.current) return;
    lastShake.current = shake;
    setValue("");
    onValue?.("");
    if (fullMotion) box.current?.animate?.(SHAKE.map((x) => ({ transform: `translateX(${x}px)` })), { duration: 420 });
  }, [shake]); // eslint-disable-line react-hooks/exhaustive-deps
  const change = (text) => {
    const digits = codeDigits(text);
    const before = value;
    setValue(digits);
    onValue?.(digits);
    if (digits.length === CODE_LENGTH && digits !== before) onComplete?.(digits);
  };
  return (
    <div className="field code-entry" ref={box}>
      <label htmlFor={id}>{label ?? t("auth.code.label")}</label>
      <input id={id} value={value} readOnly={readOnly} inputMode="numeric" autoComplete="one-time-code"
        data-testid={testId} maxLength={64} onChange={(e) => change(e.target.value)} />
      <div className={`code-cells${accepted ? " accepted" : ""}`} aria-hidden="true">
        {Array.from({ length: CODE_LENGTH }, (_, i) => (
          <span key={i} style={{ transitionDelay: accepted ? `${i * 45}ms` : "0ms" }}>{value[i] ?? ""}</span>
        ))}
      </div>
    </div>
  );
}

// The failure's text: the screen's own, the catalog's, or the generic one for codes it lacks.
export function ErrorLine({ error, retryAt, texts = {} }) {
  const t = useT();
  const counting = error === "rate-limited" && retryAt != null;
  const now = useNow(counting);
  let text = null;
  if (error) {
    if (texts[error]) text = texts[error];
    else if (counting) text = t("auth.error.rate-limited", { time: formatTimeLeft(retryAt - now) });
    else if (error === "rate-limited") text = t("auth.error.rate-limited.later");
    else text = KNOWN_ERRORS.includes(error) ? t(`auth.error.${error}`) : t("auth.error.other");
  }
  return <div className="error-line" role="alert" data-testid="error-line">{text}</div>;
}
