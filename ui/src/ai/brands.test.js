// Client names to products: every brand row, the order between overlapping rows, and the names
// the installer knows.
import { describe, expect, it } from "vitest";
import { BRANDS, brandOf, displayName, installerClient } from "./brands.js";

describe("brands", () => {
  it("has the rows in their order", () => {
    expect(BRANDS.map((b) => b.id)).toEqual(["claude-code", "claude-desktop", "codex", "cursor", "openclaw",
      "windsurf", "vscode", "zed", "gemini-cli", "roo-code", "kilo-code", "cline", "jetbrains", "lm-studio",
      "opencode", "qwen-code", "trae", "warp", "perplexity", "raycast", "chatgpt", "goose", "continue", "kiro",
      "amp", "augment", "aider"]);
  });

  it.each([
    ["Claude Code", "Claude Code"], ["claude_code", "Claude Code"], ["claude-code-cli", "Claude Code"],
    ["claude", "Claude"], ["Claude Desktop", "Claude"], ["claude-ai", "Claude"], ["claude desktop app", "claude desktop app"],
    ["codex", "Codex"], ["codex-mcp-client", "Codex"], ["codexx", "codexx"],
    ["Cursor", "Cursor"], ["cursor-vscode", "Cursor"],
    ["openclaw-gateway", "OpenClaw"], ["clawdbot", "OpenClaw"], ["moltbot x", "OpenClaw"],
    ["Windsurf", "Windsurf"], ["codeium", "Windsurf"],
    ["Visual Studio Code", "VS Code"], ["vscode", "VS Code"], ["Code - Insiders", "VS Code"],
    ["github-copilot", "VS Code"], ["GitHub Copilot", "VS Code"], ["copilot", "VS Code"],
    ["zed", "Zed"], ["Zed Industries", "Zed"], ["zedd", "zedd"],
    ["gemini-cli-mcp-client", "Gemini CLI"], ["Roo Code", "Roo Code"], ["roo-cline", "Roo Code"],
    ["kilo-code", "Kilo Code"], ["cline", "Cline"],
    ["JetBrains AI", "JetBrains"], ["PyCharm", "JetBrains"], ["my android studio", "JetBrains"],
    ["LM Studio", "LM Studio"], ["lm_studio", "LM Studio"], ["opencode", "opencode"],
    ["qwen-code", "Qwen Code"], ["Trae", "Trae"], ["warp", "Warp"], ["warpdrive", "warpdrive"],
    ["perplexity-ai", "Perplexity"], ["Raycast", "Raycast"], ["ChatGPT", "ChatGPT"], ["openai-mcp", "ChatGPT"],
    ["goose", "Goose"], ["continue", "Continue"], ["kiro", "Kiro"], ["amp", "Amp"], ["ampere", "ampere"],
    ["auggie", "Augment"], ["aider", "Aider"],
    ["halvane-cli", "Halvane CLI"], [" Halvane-CLI ", "Halvane CLI"], ["my-agent", "my-agent"],
  ])("%s shows as %s", (name, label) => {
    expect(displayName(name)).toBe(label);
  });

  it("maps names to the installer's clients only for the five it knows", () => {
    expect(installerClient("claude_code")).toBe("claude-code");
    expect(installerClient("Claude")).toBe("claude-desktop");
    expect(installerClient("codex-mcp-client")).toBe("codex");
    expect(installerClient("cursor")).toBe("cursor");
    expect(installerClient("openclaw")).toBe("openclaw");
    expect(installerClient("ChatGPT")).toBeNull();
    expect(installerClient("unknown")).toBeNull();
    expect(brandOf("unknown")).toBeNull();
  });
});
