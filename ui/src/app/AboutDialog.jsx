// The About dialog: the product's name and version.
import { useEffect, useState } from "react";
import { Dialog } from "../services/Dialog.jsx";
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke } from "../shell/native.js";

export function AboutDialog({ open, onDismiss }) {
  const t = useT();
  const [version, setVersion] = useState(null);
  useEffect(() => {
    if (open) invoke("plugin:app|version").then(setVersion, () => setVersion(null));
  }, [open]);
  return (
    <Dialog open={open} onDismiss={onDismiss} title={t("about.title")} testId="about-dialog"
      description={version ? t("about.version", { version }) : null}>
      <p className="about-name">{t("app.name")}</p>
    </Dialog>
  );
}
