// The update provider's state and steps, over the update operations of the adapters: one check,
// download and install at a time, as the phase allows. The pages read the state from `updates`.
import { createStore } from "../services/store.js";
import { downloadsAtOnce, mayCheck } from "./schedule.js";

// error: null, or which step failed ("check", "download", "install"); the commands' own texts
// are not for the user.
const INITIAL = { phase: "off", offer: null, progress: null, lastCheckAt: null, error: null };

// ops: {updaterCheck(channel), updaterDownload(onProgress), updaterInstall()}; now: the clock;
// onMandatory(offer): told once per offered version that must be installed.
export function createUpdater({ ops, now = () => Date.now(), onMandatory = () => {} }) {
  const state = createStore(INITIAL);
  const noted = new Set();
  const patch = (p) => state.set((s) => ({ ...s, ...p }));

  async function download() {
    const { phase, offer } = state.get();
    if (phase !== "available") return;
    patch({ phase: "downloading", progress: { received: 0, total: 0 }, error: null });
    try {
      await ops.updaterDownload((p) => {
        if (state.get().phase === "downloading")
          patch({ progress: { received: Number(p?.received) || 0, total: Number(p?.total) || 0 } });
      });
      patch({ phase: "ready", offer });
    } catch {
      // The offer is still pending on the native side: another download may follow.
      patch({ phase: "available", progress: null, error: "download" });
    }
  }

  return {
    state,
    enable: () => state.get().phase === "off" && patch({ phase: "idle" }),
    async check({ channel, autoUpdate }) {
      if (!mayCheck(state.get().phase)) return;
      const before = state.get();
      patch({ phase: "checking", lastCheckAt: now() });
      let offer;
      try {
        offer = await ops.updaterCheck(channel);
      } catch {
        patch({ phase: before.phase, error: "check" });
        return;
      }
      if (!offer || typeof offer !== "object" || typeof offer.version !== "string") {
        patch({ phase: "idle", offer: null, progress: null, error: null });
        return;
      }
      patch({ phase: "available", offer, progress: null, error: null });
      if (offer.mandatory === true && !noted.has(offer.version)) {
        noted.add(offer.version);
        onMandatory(offer);
      }
      if (downloadsAtOnce(offer, autoUpdate)) await download();
    },
    download,
    // Answers only on failure: on success the application restarts in place of this page.
    async install() {
      if (state.get().phase !== "ready") return;
      patch({ phase: "installing", error: null });
      try {
        await ops.updaterInstall();
      } catch {
        // The archive is gone with the failed install; the pending offer can be fetched again.
        patch({ phase: "available", progress: null, error: "install" });
      }
    },
  };
}
