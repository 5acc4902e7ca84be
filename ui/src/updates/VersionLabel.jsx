// The side bar's version: a plain label, or, while an update is offered, downloading or ready, a
// button that opens the updates section of the settings.
import { useT } from "../i18n/I18nProvider.jsx";
import { openSettings } from "../services/settingsPage.jsx";
import { percent } from "./schedule.js";
import { useAppVersion, useUpdateState } from "./state.js";
import "./updates.css";

export function VersionLabel() {
  const t = useT();
  const version = useAppVersion();
  const { phase, offer, progress } = useUpdateState();
  let text = null;
  if (phase === "available") text = t("version.updateShort", { version: offer.version });
  else if (phase === "downloading") {
    const p = percent(progress, offer);
    text = p === null ? t("version.downloadingNoSize") : t("version.downloading", { percent: p });
  } else if (phase === "ready" || phase === "installing") text = t("version.ready");
  if (text)
    return (
      <button type="button" className="version-label update" data-testid="version-button"
        onClick={() => openSettings("settings-updates")}>
        {text}
      </button>
    );
  if (!version) return null;
  return <span className="version-label" data-testid="version-label">{t("app.version", { version })}</span>;
}
