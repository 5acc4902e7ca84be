// The banner of a mandatory update: it cannot be closed, and the application installs only when
// the user restarts it.
import { useT } from "../i18n/I18nProvider.jsx";
import { percent } from "./schedule.js";
import { updater, useUpdateState } from "./state.js";

export function MandatoryBanner() {
  const t = useT();
  const { phase, offer, progress } = useUpdateState();
  if (!offer?.mandatory || !["available", "downloading", "ready", "installing"].includes(phase)) return null;
  const p = phase === "downloading" ? percent(progress, offer) : null;
  return (
    <div className="banner warning" role="alert" data-testid="banner-update-mandatory">
      <strong>{t("banner.update.mandatory")}</strong>
      <p>{t("banner.update.mandatory.body", { version: offer.version })}</p>
      {phase === "ready" && (
        <button type="button" className="primary" onClick={() => updater.install()} data-testid="mandatory-restart">
          {t("updates.restart")}
        </button>
      )}
      {phase === "available" && (
        <button type="button" onClick={() => updater.download()} data-testid="mandatory-download">
          {t("updates.download")}
        </button>
      )}
      {phase === "downloading" && (
        <p>{p === null ? t("version.downloadingNoSize") : t("version.downloading", { percent: p })}</p>
      )}
    </div>
  );
}
