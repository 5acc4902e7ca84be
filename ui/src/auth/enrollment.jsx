// The authenticator enrolment and backup-code screens, used by sign-up and by the setup dialog.
import { useState } from "react";
import { QRCodeSVG } from "qrcode.react";
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke } from "../shell/native.js";
import { copyText } from "../services/system.js";
import { toast } from "../services/toast.jsx";
import { CodeEntry } from "./blocks.jsx";
import { groupsOfFour } from "./text.js";

// A QR code on a white card: the card's padding is the code's quiet zone.
export function QrCard({ text, size, testId = "qr-code" }) {
  return (
    <div className="qr-card" data-testid={testId}>
      <QRCodeSVG value={text} size={size} level="M" marginSize={0} bgColor="#ffffff" fgColor="#000000" />
    </div>
  );
}

export function EnrollScreen({ uri, secret, onCode, shake, busy, accepted }) {
  const t = useT();
  const copy = async () => toast({ title: t((await copyText(secret)) ? "auth.enroll.copied" : "auth.clipboard.failed") });
  return (
    <div className="enroll" data-testid="enroll">
      <p>{t("auth.enroll.body")}</p>
      <QrCard text={uri} size={164} testId="enroll-qr" />
      <div className="secret" data-testid="enroll-secret">{groupsOfFour(secret)}</div>
      <button type="button" onClick={copy} data-testid="copy-key">{t("auth.enroll.copy")}</button>
      <CodeEntry onComplete={onCode} shake={shake} readOnly={busy} accepted={accepted} />
    </div>
  );
}

// "saved", "cancelled" or "failed" (also outside the application).
export async function saveCodes(codes) {
  try {
    const answer = await invoke("save_security_text", { kind: "backup-codes", text: codes.join("\n") });
    return answer === "saved" || answer === "cancelled" ? answer : "failed";
  } catch {
    return "failed";
  }
}

export function CodesScreen({ codes, onDone, busy }) {
  const t = useT();
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const copy = async () => toast({ title: t((await copyText(codes.join("\n"))) ? "auth.codes.copied" : "auth.clipboard.failed") });
  const save = async () => {
    setSaving(true);
    const answer = await saveCodes(codes);
    setSaving(false);
    if (answer === "saved") toast({ title: t("auth.codes.saveDone") });
    else if (answer === "failed") toast({ title: t("auth.codes.saveFailed") });
  };
  return (
    <div className="codes" data-testid="codes">
      <p>{t("auth.codes.body")}</p>
      <ul className="codes-list" data-testid="codes-list">
        {codes.map((code) => <li key={code}>{code}</li>)}
      </ul>
      <div className="row">
        <button type="button" onClick={copy} data-testid="codes-copy">{t("auth.codes.copy")}</button>
        <button type="button" onClick={save} disabled={saving} data-testid="codes-save">{t("auth.codes.save")}</button>
      </div>
      <label className="check">
        <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} data-testid="codes-saved" />
        {t("auth.codes.saved")}
      </label>
      <button type="button" className="primary" disabled={!saved || saving || busy} onClick={onDone}
        data-testid="codes-done">{t("auth.codes.done")}</button>
    </div>
  );
}
