// Keeps this computer's block list and the address book's copy in step: once the book is opened,
// whenever a newer version of it is loaded, and on every "engine-blocked".
import { useEffect } from "react";
import { useAdapters } from "../shell/AdaptersProvider.jsx";
import { listen } from "../shell/native.js";
import { createBlockSync } from "./blockSync.js";

// The owner-bound engine calls answer the value itself; a refusal comes back as a reply object.
async function ownerList(adapters, name, args) {
  const answer = await adapters.bookOwnerCall(name, args);
  if (name === "engine_blocks_export" && !Array.isArray(answer)) throw answer?.error ?? "unavailable";
  if (answer && typeof answer === "object" && answer.ok === false) throw answer.error;
  return answer;
}

export function useBlockSync() {
  const adapters = useAdapters();
  useEffect(() => {
    const run = createBlockSync({
      generation: () => adapters.bookGeneration(),
      unlocked: async () => (await adapters.bookState())?.state === "unlocked",
      exportBlocks: () => ownerList(adapters, "engine_blocks_export", {}),
      setBlocks: (entries) => ownerList(adapters, "engine_set_blocks", { entries }),
      readBook: () => adapters.blocks(),
      saveBook: (list) => adapters.saveBlocks(list),
    });
    const stops = [
      adapters.onBookSignal((name) => {
        if (name === "book opened" || name === "newer version loaded") run();
      }),
      listen("engine-blocked", () => run()),
    ];
    return () => stops.forEach((stop) => stop());
  }, [adapters]);
}
