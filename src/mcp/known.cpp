/*
 * Names the AI agent behind a process by searching its path for known install places, then
 * comparing its command name, and for a script runtime by going through its arguments. The first
 * match wins at each stage, so the order of the stages in agent_of and of the rows in a table
 * decides ties. macOS places are searched in the path as given, Windows and Linux places in a
 * lower-case copy. The returned views point into constant tables and stay valid after the
 * arguments are gone.
 */
#include "mcp/known.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace mcp::known {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Searched with case kept, so the spelling must be exact. The slashes on both sides pin a whole
// folder name: "/Zed.app/" does not match "/Zed Preview.app/", which has its own row.
constexpr Row kBundles[] = {
    {"/Cursor.app/", "cursor"},
    {"/Windsurf.app/", "windsurf"},
    {"/Visual Studio Code.app/", "vscode"},
    {"/Visual Studio Code - Insiders.app/", "vscode"},
    {"/Zed.app/", "zed"},
    {"/Zed Preview.app/", "zed"},
    {"/Trae.app/", "trae"},
    {"/Kiro.app/", "kiro"},
    {"/Warp.app/", "warp"},
    {"/LM Studio.app/", "lm-studio"},
    {"/ChatGPT.app/", "chatgpt"},
    {"/Perplexity.app/", "perplexity"},
    {"/Raycast.app/", "raycast"},
    {"/Goose.app/", "goose"},
    {"/JetBrains/", "jetbrains"},
    {"/Android Studio.app/", "jetbrains"},
};

// Entries must be lower-case, because agent_of searches them in a lowered path. One without a
// closing backslash, such as "\\windowsapps\\claude_", accepts any folder name that begins that
// way.
constexpr Row kWindowsPlaces[] = {
    {"\\anthropicclaude\\", "claude-ai"},
    {"\\windowsapps\\claude_", "claude-ai"},
    {"\\programs\\cursor\\", "cursor"},
    {"\\programs\\windsurf\\", "windsurf"},
    {"\\microsoft vs code\\", "vscode"},
    {"\\microsoft vs code insiders\\", "vscode"},
    {"\\programs\\zed\\", "zed"},
    {"\\programs\\trae\\", "trae"},
    {"\\programs\\kiro\\", "kiro"},
    {"\\programs\\lm studio\\", "lm-studio"},
    {"\\windowsapps\\openai.chatgpt", "chatgpt"},
    {"\\programs\\perplexity\\", "perplexity"},
    {"\\programs\\goose\\", "goose"},
    {"\\jetbrains\\", "jetbrains"},
};

// Where the Linux packages (deb, snap, AppImage mounts, the vendors' install scripts) put the
// editors.
constexpr Row kLinuxPlaces[] = {
    {"/usr/share/cursor/", "cursor"},
    {"/opt/cursor/", "cursor"},
    {"/tmp/.mount_cursor", "cursor"},
    {"/usr/share/windsurf/", "windsurf"},
    {"/usr/share/code/", "vscode"},
    {"/usr/share/code-insiders/", "vscode"},
    {"/snap/code/", "vscode"},
    {"/snap/code-insiders/", "vscode"},
    {"/zed.app/", "zed"},
    {"/zed-preview.app/", "zed"},
    {"/usr/share/kiro/", "kiro"},
    {"/opt/warpdotdev/", "warp"},
    {"/snap/intellij-idea-", "jetbrains"},
    {"/snap/pycharm-", "jetbrains"},
    {"/snap/webstorm/", "jetbrains"},
    {"/snap/goland/", "jetbrains"},
    {"/snap/rider/", "jetbrains"},
    {"/snap/clion/", "jetbrains"},
    {"/snap/phpstorm/", "jetbrains"},
    {"/snap/rubymine/", "jetbrains"},
    {"/snap/rustrover/", "jetbrains"},
    {"/snap/android-studio/", "jetbrains"},
};

// Matched as the beginning of a path component, so "/PyCharm CE.app/" is found through "PyCharm".
// Case is kept here as well.
constexpr std::string_view kJetBrainsIdes[] = {"IntelliJ IDEA", "PyCharm",  "WebStorm",
                                               "GoLand",        "Rider",    "CLion",
                                               "PhpStorm",      "RubyMine", "RustRover"};

// Compared with the whole command name, lower-case and without ".exe"; a longer name such as
// "claude-helper" does not match "claude".
constexpr Row kCommands[] = {
    {"claude", "claude-code"},  {"codex", "codex"},       {"openclaw", "openclaw"},
    {"cursor-agent", "cursor"}, {"gemini", "gemini-cli"}, {"goose", "goose"},
    {"opencode", "opencode"},   {"qwen", "qwen-code"},    {"amp", "amp"},
    {"auggie", "augment"},      {"aider", "aider"},
};

// Searched anywhere in a script argument after it has been lowered and its backslashes turned to
// "/", so entries need lower case and forward slashes. "@qwen-code/" covers every package under
// that scope.
constexpr Row kPackages[] = {
    {"@anthropic-ai/claude-code", "claude-code"},
    {"@openai/codex", "codex"},
    {"openclaw", "openclaw"},
    {"@google/gemini-cli", "gemini-cli"},
    {"@qwen-code/", "qwen-code"},
    {"@sourcegraph/amp", "amp"},
    {"opencode-ai", "opencode"},
    {"@augmentcode/auggie", "augment"},
    {"aider-chat", "aider"},
};

// The order of the rows decides, not the position in the text: when two needles occur, the earlier
// row's agent is returned.
template <std::size_t N>
std::optional<std::string_view> contained(std::string_view text, const Row (&rows)[N]) {
    for (const auto& [needle, agent] : rows) {
        if (text.find(needle) != std::string_view::npos) return agent;
    }
    return std::nullopt;
}

std::optional<std::string_view> command_agent(std::string_view command) {
    for (const auto& [name, agent] : kCommands) {
        if (command == name) return agent;
    }
    return std::nullopt;
}

// The cast to unsigned char is needed because tolower is undefined for the negative values a plain
// char may hold.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Cuts at either separator, so a Windows path is handled the same on any platform. A path without
// one is returned whole, and one ending in a separator gives an empty name.
std::string_view base_name(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Recognises only a lower-case ".exe", so callers lower the name first.
std::string strip_exe(std::string s) {
    if (s.ends_with(".exe")) s.resize(s.size() - 4);
    return s;
}

// Both conditions are needed: the ".app/" limits this to macOS bundles, and the IDE's name has to
// follow a slash.
bool jetbrains_bundle(std::string_view path) {
    if (path.find(".app/") == std::string_view::npos) return false;
    return std::any_of(std::begin(kJetBrainsIdes), std::end(kJetBrainsIdes),
                       [&](std::string_view ide) {
                           return path.find("/" + std::string(ide)) != std::string_view::npos;
                       });
}

// Starts at 1, since args[0] is the runtime itself. Each argument is tried as a package path and
// then as a command: "node_modules\@openai\codex\bin\x.js" matches "@openai/codex" once its
// slashes are turned, while "/usr/local/bin/codex" matches by its base name. Options are looked at
// like any other argument.
std::optional<std::string_view> script_agent(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg = lower(args[i]);
        std::replace(arg.begin(), arg.end(), '\\', '/');
        if (auto agent = contained(arg, kPackages)) return agent;
        if (auto agent = command_agent(strip_exe(std::string(base_name(arg))))) return agent;
    }
    return std::nullopt;
}

}  // namespace

// Lowering comes before the suffix is cut, so "Codex.EXE" also becomes "codex".
std::string command_of(std::string_view path) {
    return strip_exe(lower(base_name(path)));
}

std::optional<std::string_view> agent_of(std::string_view path,
                                         const std::vector<std::string>& args) {
    // Must come before the command names: this executable's base name lowers to "claude", which
    // kCommands maps to "claude-code".
    if (base_name(path) == "Claude" && path.find("/Claude.app/") != std::string_view::npos)
        return "claude-ai";
    if (auto agent = contained(path, kBundles)) return agent;
    const std::string low = lower(path);
    if (auto agent = contained(low, kWindowsPlaces)) return agent;
    if (auto agent = contained(low, kLinuxPlaces)) return agent;
    // Takes the original path, not `low`, because the IDE names contain capitals.
    if (jetbrains_bundle(path)) return "jetbrains";
    const std::string command = command_of(path);
    if (auto agent = command_agent(command)) return agent;
    // The path of a runtime says nothing about the agent, so its arguments decide. The prefix test
    // takes in versioned names such as "python3.12".
    if (command == "node" || command == "bun" || command == "deno" ||
        command.starts_with("python")) {
        return script_agent(args);
    }
    return std::nullopt;
}

}  // namespace mcp::known
