// Sends the menu and tray texts at mount and whenever the title or the language changes, and
// keeps the document title in step.
import { useEffect } from "react";
import { useLocale, useT } from "../i18n/I18nProvider.jsx";
import { inShell } from "../shell/native.js";
import { sendShellTexts } from "../shell/helpers.js";
import { shellTexts } from "./shellTexts.js";

export function useShellTexts(titleId = "app.name") {
  const t = useT();
  const { lang } = useLocale();
  const title = t(titleId);
  useEffect(() => {
    document.title = title;
    if (inShell()) sendShellTexts(shellTexts(t, title));
  }, [title, lang]); // eslint-disable-line react-hooks/exhaustive-deps
}
