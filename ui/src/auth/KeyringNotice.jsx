// The notice shown while the system's password storage stays closed: a try opens it again, reads
// the account and then refreshes everything else.
import { useRef, useState } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { invalidate } from "../services/query.js";
import { auth } from "./auth.js";
import { ACCOUNT_KEY } from "./account.js";
import { isStorageFailure } from "./text.js";

export function KeyringNotice({ error }) {
  const t = useT();
  const [trying, setTrying] = useState(false);
  const running = useRef(false);
  if (!error || !isStorageFailure(error)) return null;
  const retry = async () => {
    if (running.current) return;
    running.current = true;
    setTrying(true);
    try {
      await auth().retryStorage();
      await invalidate(ACCOUNT_KEY);
      await invalidate([]);
    } catch {
      // the notice stays as it was
    } finally {
      running.current = false;
      setTrying(false);
    }
  };
  return (
    <div className="banner warning" role="alert" data-testid="keyring-notice">
      <strong>{t("banner.keyring")}</strong>
      <p>{t("banner.keyring.body")}</p>
      <button type="button" onClick={retry} disabled={trying} data-testid="keyring-retry">{t("common.retry")}</button>
    </div>
  );
}
