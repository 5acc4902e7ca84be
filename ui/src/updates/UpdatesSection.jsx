// The settings page's updates section: the running version, the update's state with its one
// action, the automatic download and the channel, and what is new in the running version.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";
import { NATIVE_OS_REPOSITORY, probe } from "../shell/probes.js";
import { Choice, Toggle } from "../app/GeneralSection.jsx";
import { percent } from "./schedule.js";
import { notesUnfolded, updater, useAppVersion, useUpdateState } from "./state.js";
import { WhatsNew } from "./WhatsNew.jsx";

const FAILED = { check: "updates.error", download: "updates.downloadFailed", install: "updates.installFailed" };

function useUpdaterAnswer() {
  const [answer, setAnswer] = useState(null);
  useEffect(() => {
    let live = true;
    probe("updater_config").then((a) => live && setAnswer(a));
    return () => (live = false);
  }, []);
  return answer;
}

// The state's line and its action, if any.
function stateLine(t, { phase, offer, progress, lastCheckAt, error }) {
  switch (phase) {
    case "checking": return [t("updates.checking")];
    case "available": return [t("updates.available", { version: offer.version }),
      [t("updates.download"), () => updater.download(), "updates-download"]];
    case "downloading": {
      const p = percent(progress, offer);
      return [p === null ? t("updates.downloadingNoSize", { version: offer.version })
        : t("updates.downloading", { version: offer.version, percent: p })];
    }
    case "ready": return [t("updates.ready", { version: offer.version }),
      [t("updates.restart"), () => updater.install(), "updates-restart"]];
    case "installing": return [t("updates.installing")];
    // After a failed check nothing is known to be the latest.
    default: return [lastCheckAt === null || error ? null : t("updates.upToDate")];
  }
}

export function UpdatesSection() {
  const t = useT();
  const { settings, set } = useSettings();
  const version = useAppVersion();
  const state = useUpdateState();
  const answer = useUpdaterAnswer();
  const unfolded = useSyncExternalStore(notesUnfolded.subscribe, notesUnfolded.get);
  const on = state.phase !== "off";
  const [line, action] = on ? stateLine(t, state) : [];
  return (
    <>
      <h2>{t("updates.title")}</h2>
      {version && <p data-testid="updates-version">{t("app.version", { version })}</p>}
      {!on && answer !== null && (
        <p data-testid="updates-off">{t(answer === NATIVE_OS_REPOSITORY ? "updates.osManaged" : "updates.off")}</p>
      )}
      {line && <p data-testid="updates-state">{line}</p>}
      {on && state.error && <p className="error" role="alert" data-testid="updates-error">{t(FAILED[state.error])}</p>}
      {action && <button type="button" className="primary" onClick={action[1]} data-testid={action[2]}>{action[0]}</button>}
      {on && (
        <>
          <Toggle label={t("updates.auto")} checked={settings["auto-update"]} testId="setting-auto-update"
            onChange={(v) => set("auto-update", v)} />
          <Choice label={t("updates.channel")} value={settings["update-channel"]} testId="setting-update-channel"
            onChange={(v) => set("update-channel", v)}
            options={["beta", "stable"].map((v) => [v, t(`updates.channel.${v}`)])} />
        </>
      )}
      <WhatsNew unfolded={unfolded} />
    </>
  );
}
