// The panel the computers screens display while this computer is in the book but hidden from them.
import { useT } from "../i18n/I18nProvider.jsx";
import { showPage } from "../services/layout.jsx";

export function ThisComputerHidden() {
  const t = useT();
  return (
    <div className="card" data-testid="this-computer-hidden">
      <p>{t("thisComputer.visibility.hidden")}</p>
      <p>{t("thisComputer.visibility.hint")}</p>
      <button type="button" className="link" onClick={() => showPage("devices")}>{t("account.devices")}</button>
    </div>
  );
}
