// The sign-in canvas: required (the whole window while nobody is signed in) or optional (a
// dialog opened by the "Sign in" actions). The welcome, the storage notice, the one-time-help
// link, the language and theme choosers, and the step the flow stands at.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import catalogs from "virtual:halvane-catalogs";
import { useLocale, useT } from "../i18n/I18nProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { read, write } from "../shell/storage.js";
import { invoke } from "../shell/native.js";
import { createStore } from "../services/store.js";
import { toast } from "../services/toast.jsx";
import { createTranslator } from "../i18n/runtime.js";
import { invalidate } from "../services/query.js";
import { auth } from "./auth.js";
import { useFlow } from "./useFlow.js";
import { canClose } from "./flow.js";
import { useFullMotion } from "./blocks.jsx";
import { KeyringNotice } from "./KeyringNotice.jsx";
import { BackupStep, ForgotStep, ResetStep, SignInStep, TotpStep } from "./signInSteps.jsx";
import { ChoiceStep, CodesStep, EnrollStep, SignUpStep, VerifyEmailStep } from "./signUpSteps.jsx";
import { QrStep } from "./QrStep.jsx";
import "./auth.css";

const STEPS = { signIn: SignInStep, totp: TotpStep, backup: BackupStep, signUp: SignUpStep, verifyEmail: VerifyEmailStep,
  choice: ChoiceStep, enroll: EnrollStep, codes: CodesStep, forgot: ForgotStep, reset: ResetStep, qr: QrStep };
const LANGS = ["ru", "en", "zh"];
const HELLO_MS = 2600;
const ACCEPTED_MS = 650;

// The optional canvas: openSignIn("signIn" | "signUp").
const optional = createStore(null);
export const openSignIn = (mode = "signIn") => optional.set({ mode: mode === "signUp" ? "signUp" : "signIn", serial: Date.now() });

function Welcome({ onChoose }) {
  const t = useT();
  const { lang } = useLocale();
  const motion = useFullMotion();
  const order = [lang, ...LANGS.filter((l) => l !== lang)];
  const [index, setIndex] = useState(0);
  useEffect(() => {
    if (!motion) return undefined;
    const timer = setInterval(() => setIndex((i) => (i + 1) % order.length), HELLO_MS);
    return () => clearInterval(timer);
  }, [motion, order.length]);
  const shown = order[index % order.length];
  const hello = createTranslator(catalogs[shown], shown, shown)("welcome.hello");
  return (
    <div className="welcome" data-testid="welcome">
      <div className="logo" aria-hidden="true">◆</div>
      <div className="hello" lang={shown} data-testid="welcome-hello">{hello}</div>
      <button type="button" className="primary" onClick={() => onChoose("signIn")} data-testid="welcome-sign-in">
        {t("auth.signIn.submit")}</button>
      <button type="button" className="link" onClick={() => onChoose("signUp")} data-testid="welcome-sign-up">
        {t("auth.signIn.toSignUp")}</button>
    </div>
  );
}

function Choosers() {
  const t = useT();
  const { settings, set } = useSettings();
  return (
    <div className="choosers">
      <select value={settings.locale} onChange={(e) => set("locale", e.target.value)} data-testid="auth-locale"
        aria-label={t("settings.language")}>
        <option value="system">{t("settings.language.system")}</option>
        {LANGS.map((l) => <option key={l} value={l}>{t(`language.${l}`)}</option>)}
      </select>
      <select value={settings.theme} onChange={(e) => set("theme", e.target.value)} data-testid="auth-theme"
        aria-label={t("settings.theme")}>
        {["system", "light", "dark"].map((v) => <option key={v} value={v}>{t(`settings.theme.${v}`)}</option>)}
      </select>
    </div>
  );
}

// The one-time-help screen registers how it is opened from here.
let guestEntry = null;
export const setGuestEntry = (open) => (guestEntry = typeof open === "function" ? open : null);

let guestAsked = null;
function GuestLink() {
  const t = useT();
  const [available, setAvailable] = useState(false);
  useEffect(() => {
    let live = true;
    guestAsked ??= invoke("assistance_capabilities").then((a) => a?.available === true, () => false);
    guestAsked.then((a) => live && setAvailable(a));
    return () => (live = false);
  }, []);
  if (!available) return null;
  return <button type="button" className="link guest" onClick={() => guestEntry?.()} data-testid="guest-entry">{t("guest.entry")}</button>;
}

// One flow: the step's screen, acceptance with its toast, and the close rules.
function Flow({ first, onClose, closable }) {
  const t = useT();
  const a = auth();
  const timer = useRef(null);
  const flow = useFlow(first, {
    auth: a,
    onAccepted: (me) => {
      invalidate([]);
      timer.current = setTimeout(() => {
        toast({ title: t("auth.welcome", { name: me?.name ?? me?.email ?? "" }) });
        onClose?.();
      }, ACCEPTED_MS);
    },
  });
  const { step } = flow.state;
  const tryClose = () => {
    if (!canClose(flow.ref.current)) return;
    flow.close();
    clearTimeout(timer.current);
    onClose?.();
  };
  useEffect(() => {
    if (!closable) return undefined;
    const onKey = (e) => e.key === "Escape" && tryClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }); // eslint-disable-line react-hooks/exhaustive-deps
  const Step = STEPS[step.name];
  return (
    <div className="auth-card" data-testid="auth-card" data-step={step.name} data-direction={flow.state.direction}>
      <Step key={step.name === "qr" ? step.request : step.name} flow={flow} auth={a} step={step} />
      {closable && (
        <button type="button" className="link" onClick={tryClose} disabled={!canClose(flow.state)}
          data-testid="auth-close">{t("auth.close")}</button>
      )}
    </div>
  );
}

export function RequiredCanvas({ accountError }) {
  const [mode, setMode] = useState(() => (read("welcomed", false) === true ? "signIn" : null));
  const choose = (m) => {
    write("welcomed", true);
    setMode(m);
  };
  return (
    <div className="auth-canvas required" data-testid="auth-canvas">
      <Choosers />
      <KeyringNotice error={accountError} />
      {mode ? <Flow first={{ name: mode }} /> : <Welcome onChoose={choose} />}
      <GuestLink />
    </div>
  );
}

export function OptionalCanvas() {
  const open = useSyncExternalStore(optional.subscribe, optional.get);
  if (!open) return null;
  return (
    <div className="dialog-backdrop" data-testid="auth-dialog">
      <div className="auth-canvas optional" role="dialog" aria-modal="true">
        <Choosers />
        <Flow key={open.serial} first={{ name: open.mode }} closable onClose={() => optional.set(null)} />
      </div>
    </div>
  );
}
