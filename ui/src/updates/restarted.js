// After an update the window says so once, with a way to what is new in this version.
import { useEffect } from "react";
import { useT } from "../i18n/I18nProvider.jsx";
import { invoke } from "../shell/native.js";
import { read, write } from "../shell/storage.js";
import { toast } from "../services/toast.jsx";
import { openSettings } from "../services/settingsPage.jsx";
import { notesUnfolded } from "./state.js";

// Once per page load, even when effects run twice.
let restartChecked = false;
export function useRestartedNotice() {
  const t = useT();
  useEffect(() => {
    if (restartChecked) return;
    restartChecked = true;
    invoke("plugin:app|version").then((version) => {
      const seen = read("seen-version", "", (v) => typeof v === "string");
      if (seen && seen !== version)
        toast({
          title: t("updates.restarted", { version }),
          action: { label: t("updates.whatsNewLink"), onClick: () => {
            notesUnfolded.set(true);
            openSettings("settings-updates");
          } },
        });
      write("seen-version", version);
    }, () => {});
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
}
