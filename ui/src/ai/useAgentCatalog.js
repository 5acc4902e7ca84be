// Publishes the user's computers to the agent side for the main window's whole life, so that a
// sign-out, which leaves the signed-in screens before it closes the book, still empties the list.
import { useEffect } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { ai } from "./adapter.js";
import { catalogPublisher } from "./coordinator.js";

export function useAgentCatalog() {
  const adapters = useAdapters();
  useEffect(() => {
    let live = true;
    const changed = catalogPublisher(() => adapters.computers(), ai.setCatalog);
    const stop = adapters.onBookChanged((doc) => changed(doc !== null));
    // The book may have been read before this mounted: its shared settings are there exactly
    // while it is open and read.
    adapters.bookSettings().then((settings) => live && settings && changed(true), () => {});
    return () => {
      live = false;
      stop();
    };
  }, [adapters]);
}
