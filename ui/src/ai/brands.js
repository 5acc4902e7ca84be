// Naming AI clients: a client reports its own name when it connects, and the screens show the
// product it belongs to. Rows are tried top to bottom and the first matching test wins.
const SEP = "[-_ ]?";
const start = (...alternatives) => new RegExp(`^(?:${alternatives.join("|")})`);
const word = (w) => new RegExp(`^${w}(?:$|[-_ ])`);

export const BRANDS = [
  { id: "claude-code", label: "Claude Code", test: start(`claude${SEP}code`), mark: "claude" },
  { id: "claude-desktop", label: "Claude", test: new RegExp(`^claude(?:${SEP}(?:ai|desktop))?$`), mark: "claude" },
  { id: "codex", label: "Codex", test: word("codex"), mark: "openai" },
  { id: "cursor", label: "Cursor", test: word("cursor"), mark: "cursor" },
  { id: "openclaw", label: "OpenClaw", test: start("openclaw", "clawdbot", "moltbot"), mark: "openclaw" },
  { id: "windsurf", label: "Windsurf", test: start("windsurf", "codeium"), mark: "windsurf" },
  { id: "vscode", label: "VS Code",
    test: start("visual studio code", "vscode", "code - insiders", `github${SEP}copilot`, "copilot"), mark: "vscode" },
  { id: "zed", label: "Zed", test: word("zed"), mark: "zed" },
  { id: "gemini-cli", label: "Gemini CLI", test: start("gemini"), mark: "gemini" },
  { id: "roo-code", label: "Roo Code", test: start(`roo${SEP}(?:code|cline)`) },
  { id: "kilo-code", label: "Kilo Code", test: start(`kilo${SEP}code`) },
  { id: "cline", label: "Cline", test: start("cline"), mark: "cline" },
  { id: "jetbrains", label: "JetBrains",
    test: /jetbrains|junie|intellij|pycharm|webstorm|goland|rider|clion|phpstorm|rubymine|android studio/,
    mark: "jetbrains" },
  { id: "lm-studio", label: "LM Studio", test: start(`lm${SEP}studio`), mark: "lmstudio" },
  { id: "opencode", label: "opencode", test: start("opencode"), mark: "opencode" },
  { id: "qwen-code", label: "Qwen Code", test: start("qwen"), mark: "qwen" },
  { id: "trae", label: "Trae", test: start("trae"), mark: "trae" },
  { id: "warp", label: "Warp", test: word("warp"), mark: "warp" },
  { id: "perplexity", label: "Perplexity", test: start("perplexity"), mark: "perplexity" },
  { id: "raycast", label: "Raycast", test: start("raycast"), mark: "raycast" },
  { id: "chatgpt", label: "ChatGPT", test: start("chatgpt", "openai"), mark: "openai" },
  { id: "goose", label: "Goose", test: start("goose") },
  { id: "continue", label: "Continue", test: start("continue") },
  { id: "kiro", label: "Kiro", test: start("kiro") },
  { id: "amp", label: "Amp", test: word("amp") },
  { id: "augment", label: "Augment", test: start("augment", "auggie") },
  { id: "aider", label: "Aider", test: word("aider") },
];

const INSTALLER = {
  "claude-code": "Claude Code",
  "claude-desktop": "Claude Desktop",
  codex: "Codex",
  cursor: "Cursor",
  openclaw: "OpenClaw",
};

const norm = (name) => String(name ?? "").trim().toLowerCase();

export function brandOf(name) {
  const n = norm(name);
  return BRANDS.find((b) => b.test.test(n)) ?? null;
}

export function displayName(name) {
  if (norm(name) === "halvane-cli") return "Halvane CLI";
  return brandOf(name)?.label ?? name;
}

// The installer's client for a client name, or null.
export function installerClient(name) {
  const id = brandOf(name)?.id;
  return id && id in INSTALLER ? id : null;
}

export const installerName = (client) => INSTALLER[client] ?? client;
export const INSTALLER_CLIENTS = Object.keys(INSTALLER);
