// The `ai` adapter: one call per agent or installer command, one subscription per agent event.
import { invoke, listen } from "../shell/native.js";

export const ai = {
  status: () => invoke("mcp_status"),
  setEnabled: (on) => invoke("mcp_set_enabled", { on }),
  setAccess: (computerId, on) => invoke("mcp_set_access", { computerId, on }),
  setCatalog: (computers) => invoke("mcp_catalog", { computers }),
  revokeClient: (name, path) => invoke("mcp_revoke_client", { name, path }),
  setFolders: (uploadRoots, downloadDir) => invoke("mcp_set_folders", { uploadRoots, downloadDir }),
  setFullLog: (on) => invoke("mcp_set_full_log", { on }),
  journal: (limit) => invoke("mcp_journal", { limit }),
  clients: () => invoke("mcp_clients"),
  installPreview: (client) => invoke("mcp_install_preview", { client }),
  install: (client) => invoke("mcp_install", { client }),
  uninstall: (client) => invoke("mcp_uninstall", { client }),
  snippet: () => invoke("mcp_snippet"),
  answerApproval: (id, answer) => invoke("mcp_answer_approval", { id, answer }),
  openResult: (request, result) => invoke("mcp_open_result", { request, result }),
  takeControl: (session) => invoke("mcp_take_control", { session }),
  resume: (session) => invoke("mcp_resume", { session }),
  onOpen: (fn) => listen("mcp-open", (p) => fn(p)),
  onClose: (fn) => listen("mcp-close", (p) => fn(p?.session)),
  onApproval: (fn) => listen("mcp-approve", (p) => fn(p)),
  onSession: (fn) => listen("mcp-session", (p) => fn(p)),
  onStatus: (fn) => listen("mcp-status", () => fn()),
};
