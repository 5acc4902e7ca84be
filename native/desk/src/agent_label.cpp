// Agent names to the labels shown on the agent's pointer.
#include "desk/agent_label.h"

#include <array>
#include <cctype>

namespace desk {
namespace {

using Sv = std::string_view;

// Turns the name an agent gives into a label. agent_label trims and lowers the name and hands it
// to known, which goes through an ordered list of tests and returns the first hit. A name without
// a hit is kept as it is when it is very short and begins with "ai", and is otherwise recased by
// readable. The tests take their view by value, so what one consumes is still there for the next.
bool is_sep(char c) {
    return c == '-' || c == '_' || c == ' ';
}

// Consumes `word` at the front of s.
bool take(Sv& s, Sv word) {
    // substr stops at the end of a shorter text, so a short s just fails to match and is left
    // unchanged.
    if (s.substr(0, word.size()) != word) return false;
    s.remove_prefix(word.size());
    return true;
}

// Consumes one optional separator.
void take_sep(Sv& s) {
    if (!s.empty() && is_sep(s.front())) s.remove_prefix(1);
}

bool starts(Sv s, Sv word) {
    return s.substr(0, word.size()) == word;
}

bool starts_any(Sv s, std::initializer_list<Sv> words) {
    for (Sv w : words)
        if (starts(s, w)) return true;
    return false;
}

// "^word([-_ ]|$)"
bool word(Sv s, Sv w) {
    // The word must end there: "zed" and "zed-1" match "zed", "zedtool" does not.
    return take(s, w) && (s.empty() || is_sep(s.front()));
}

// "^a[-_ ]?b"
bool pair(Sv s, Sv a, Sv b) {
    // The separator is optional and the end is open: "claudecode" and "claude_code 2" both match.
    if (!take(s, a)) return false;
    take_sep(s);
    return starts(s, b);
}

bool claude_only(Sv s) {
    if (!take(s, "claude")) return false;
    if (s.empty()) return true;
    take_sep(s);
    // The rest must match in full, so "claude-desktop" passes and "claude-desktop-x" does not.
    return s == "ai" || s == "desktop";
}

bool jetbrains(Sv s) {
    for (Sv w : {"jetbrains", "junie", "intellij", "pycharm", "webstorm", "goland", "rider",
                 "clion", "phpstorm", "rubymine", "android studio"})
        if (s.find(w) != Sv::npos) return true;
    return false;
}

// Expects trimmed lower-case text. The order matters: "cline for pycharm" gives Cline because that
// test comes before the search in jetbrains. A null result sends the caller to its fallback.
const char* known(Sv t) {
    if (pair(t, "claude", "code")) return "Claude Code";
    if (claude_only(t)) return "Claude";
    if (word(t, "codex")) return "Codex";
    if (word(t, "cursor")) return "Cursor";
    if (starts_any(t, {"openclaw", "clawdbot", "moltbot"})) return "OpenClaw";
    if (starts_any(t, {"windsurf", "codeium"})) return "Windsurf";
    if (starts_any(t, {"visual studio code", "vscode", "code - insiders", "copilot"}) ||
        pair(t, "github", "copilot"))
        return "VS Code";
    if (word(t, "zed")) return "Zed";
    if (starts(t, "gemini")) return "Gemini CLI";
    if (pair(t, "roo", "code") || pair(t, "roo", "cline")) return "Roo Code";
    if (pair(t, "kilo", "code")) return "Kilo Code";
    if (starts(t, "cline")) return "Cline";
    if (jetbrains(t)) return "JetBrains";
    if (pair(t, "lm", "studio")) return "LM Studio";
    if (starts(t, "opencode")) return "opencode";
    if (starts(t, "qwen")) return "Qwen Code";
    if (starts(t, "trae")) return "Trae";
    if (word(t, "warp")) return "Warp";
    if (starts(t, "perplexity")) return "Perplexity";
    if (starts(t, "raycast")) return "Raycast";
    if (starts_any(t, {"chatgpt", "openai"})) return "ChatGPT";
    if (starts(t, "goose")) return "Goose";
    if (starts(t, "continue")) return "Continue";
    if (starts(t, "kiro")) return "Kiro";
    if (word(t, "amp")) return "Amp";
    if (starts_any(t, {"augment", "auggie"})) return "Augment";
    if (word(t, "aider")) return "Aider";
    if (t == "halvane-cli") return "Halvane CLI";
    return nullptr;
}

bool blank(char c) {
    // The cast is needed because isspace is undefined for negative values other than EOF, which a
    // char above 0x7f can be.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string lower(Sv s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

size_t utf8_chars(Sv s) {
    size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes, so a two-byte letter counts once.
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    return n;
}

// "-" and "_" to blanks, each word's first letter upper case and the rest lower case.
std::string readable(Sv name) {
    std::string out;
    out.reserve(name.size());
    bool word_start = true;
    for (char c : name) {
        // Done before the blank test, so a separator also starts a new word: "my_AGENT" becomes
        // "My Agent".
        if (c == '-' || c == '_') c = ' ';
        const auto u = static_cast<unsigned char>(c);
        if (blank(c)) {
            word_start = true;
        } else if (u < 0x80) {
            c = char(word_start ? std::toupper(u) : std::tolower(u));
            word_start = false;
        } else {
            // Bytes outside ASCII are copied unchanged but still count as the word's start, so
            // "éCOLE" becomes "école".
            word_start = false;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string agent_label(std::string_view name) {
    Sv t = name;
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    const std::string lowered = lower(t);
    if (const char* label = known(lowered)) return label;
    const std::string all_lower = lower(name);
    // Keeps the capitals of short names: "AI2" stays, where readable would make it "Ai2".
    if (starts(all_lower, "ai") && utf8_chars(name) <= 3) return std::string(name);
    std::string label = readable(name);
    return label.empty() ? "AI" : label;
}

}  // namespace desk
