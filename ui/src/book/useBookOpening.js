// Opens the address book of each account the main window signs in to. The opening at start finds
// no account while the window starts signed out; a sign-in, or a change of account, brings a book.
import { useEffect } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";

export function useBookOpening(accountId) {
  const adapters = useAdapters();
  useEffect(() => {
    if (!accountId) return;
    adapters.bookMe()
      .then((me) => (me?.id === accountId ? null : adapters.openBook()))
      .catch(() => {});
  }, [adapters, accountId]);
}
