// The card the computers screens show instead of their list while this device's book is locked.
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke } from "../shell/native.js";
import { NEW_DEVICE_HELP, openRecovery } from "./bookKey.js";
import { useBookState } from "./queries.js";

export function LockedBookCard() {
  const t = useT();
  const book = useBookState();
  if (book.data?.state !== "locked") return null;
  const code = book.data.code;
  return (
    <div className="card locked-book" data-testid="locked-book">
      <h2>{t("mine.locked.title")}</h2>
      <p>{t("mine.locked.body")}</p>
      {code && (
        <>
          <p>{t("mine.locked.code")}</p>
          <output className="device-code" data-testid="locked-code">{code}</output>
        </>
      )}
      <div className="row-actions">
        <button type="button" className="primary" onClick={openRecovery} data-testid="locked-recovery">
          {t("mine.locked.recovery")}</button>
        <button type="button" data-testid="locked-help"
          onClick={() => invoke("plugin:opener|open_url", { url: NEW_DEVICE_HELP }).catch(() => {})}>
          {t("mine.locked.otherDevice")}</button>
      </div>
    </div>
  );
}
