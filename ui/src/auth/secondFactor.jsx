// The second factor as the removal and deletion dialogs ask it: six digits, or a backup code.
import { useT } from "../i18n/I18nProvider.jsx";
import { CodeEntry } from "./blocks.jsx";

export const factorReady = (code, backup) => (backup ? code.trim() !== "" : /^\d{6}$/.test(code));

// `serial` changes when the dialog empties the field.
export function SecondFactor({ code, setCode, backup, setBackup, shake, serial = 0, readOnly, canToggle }) {
  const t = useT();
  const toggle = () => {
    if (!canToggle) return;
    setBackup(!backup);
    setCode("");
  };
  return (
    <div className="second-factor">
      {backup
        ? <input value={code.toUpperCase()} placeholder="XXXX-XXXX" readOnly={readOnly} aria-label={t("auth.backup.title")}
          onChange={(e) => setCode(e.target.value.toUpperCase())} data-testid="factor-backup" />
        : <CodeEntry key={serial} label={t("deleteAccount.code")} onValue={setCode} shake={shake} readOnly={readOnly}
          testId="factor-code" />}
      <button type="button" className="link" onClick={toggle} disabled={!canToggle} data-testid="factor-toggle">
        {backup ? t("auth.backup.useTotp") : t("deleteAccount.useBackup")}</button>
    </div>
  );
}
