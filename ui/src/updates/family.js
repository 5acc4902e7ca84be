// The update and status families in the adapter stack: the native commands when their probes
// answer true, inert otherwise (no offer, nothing to fetch, a quiet service without notes).
import { registerFamily } from "../shell/families.js";
import { channel, invoke } from "../shell/native.js";

const unavailable = () => Promise.reject("unavailable");

registerFamily("updates", {
  probe: "updater_config",
  native: {
    updaterCheck: (channelName) => invoke("updater_check", { channel: channelName }),
    updaterDownload: (onProgress) => invoke("updater_download", { onProgress: channel(onProgress) }),
    updaterInstall: () => invoke("updater_install"),
  },
  fallback: { updaterCheck: async () => null, updaterDownload: unavailable, updaterInstall: unavailable },
});

registerFamily("status", {
  probe: "status_config",
  native: {
    serviceStatus: () => invoke("service_status"),
    releaseNotes: (lang) => invoke("release_notes", { lang }),
  },
  fallback: { serviceStatus: async () => ({ maintenance: { state: "none" } }), releaseNotes: async () => null },
});
