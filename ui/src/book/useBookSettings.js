// Opens the address book for the main window and hands its shared settings to the settings
// merge while it is open.
import { useEffect, useRef } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { useSettings } from "../settings/SettingsProvider.jsx";

export function useBookSettings() {
  const adapters = useAdapters();
  const { shareWith } = useSettings();
  const share = useRef(shareWith);
  share.current = shareWith;

  useEffect(() => {
    let gone = false;
    let sync = null;
    const opened = async () => {
      const bookSettings = await adapters.bookSettings();
      if (gone) return;
      sync = share.current(bookSettings);
      await sync?.unlocked();
    };
    const subscriptions = [
      adapters.onBookSignal((name) => {
        if (name === "book opened") opened().catch(() => {});
        if (name === "newer version loaded") sync?.bookChanged().catch(() => {});
      }),
      adapters.onBookChanged((doc) => {
        if (doc === null && sync) sync = share.current(null);
      }),
    ];
    adapters.openBook().catch(() => {});
    return () => {
      gone = true;
      share.current(null);
      for (const stop of subscriptions) stop();
    };
  }, [adapters]);
}
