// The settings page's general section: language, theme and the background behaviour.
import { useSettings } from "../settings/SettingsProvider.jsx";
import { useT } from "../i18n/I18nProvider.jsx";

export function Choice({ label, value, options, onChange, testId }) {
  return (
    <label className="setting">
      <span>{label}</span>
      <select value={value} onChange={(e) => onChange(e.target.value)} data-testid={testId}>
        {options.map(([v, text]) => <option key={v} value={v}>{text}</option>)}
      </select>
    </label>
  );
}

export function Toggle({ label, checked, onChange, testId }) {
  return (
    <label className="setting">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} data-testid={testId} />
      <span>{label}</span>
    </label>
  );
}

export function GeneralSection() {
  const t = useT();
  const { settings, set } = useSettings();
  return (
    <>
      <h2>{t("settings.general.title")}</h2>
      <Choice label={t("settings.language")} value={settings.locale} testId="setting-locale"
        onChange={(v) => set("locale", v)}
        options={[["system", t("settings.language.system")], ["ru", t("language.ru")],
          ["en", t("language.en")], ["zh", t("language.zh")]]} />
      <Choice label={t("settings.theme")} value={settings.theme} testId="setting-theme"
        onChange={(v) => set("theme", v)}
        options={["system", "light", "dark"].map((v) => [v, t(`settings.theme.${v}`)])} />
      <Toggle label={t("settings.closeToTray")} checked={settings["close-to-tray"]} testId="setting-close-to-tray"
        onChange={(v) => set("close-to-tray", v)} />
      <Toggle label={t("settings.autostart")} checked={settings.autostart} testId="setting-autostart"
        onChange={(v) => set("autostart", v)} />
    </>
  );
}
