// Key names and the US layout's characters, as fixed tables.
#include "mcp/keys.h"

#include <algorithm>

#include "mcp/decimal.h"
#include "mcp/quote.h"
#include "mcp/text.h"

namespace mcp::keys {
namespace {

// One spelling of a key; several rows may share a usage.
struct Name {
    std::string_view name;
    Usage usage;
};

// Names without a side mean the left key, 0xE0 to 0xE3; the right-hand keys are 0xE4 to 0xE7.
// Spellings must be lower-case here, since find compares exactly and its callers lower the name
// first.
constexpr Name kModifiers[] = {
    {"ctrl", 0xE0},     {"ctrl_l", 0xE0},    {"control", 0xE0},   {"control_l", 0xE0},
    {"shift", 0xE1},    {"shift_l", 0xE1},   {"alt", 0xE2},       {"opt", 0xE2},
    {"alt_l", 0xE2},    {"option", 0xE2},    {"cmd", 0xE3},       {"win", 0xE3},
    {"meta", 0xE3},     {"super", 0xE3},     {"meta_l", 0xE3},    {"super_l", 0xE3},
    {"command", 0xE3},  {"windows", 0xE3},   {"ctrl_r", 0xE4},    {"control_r", 0xE4},
    {"shift_r", 0xE5},  {"alt_r", 0xE6},     {"altgr", 0xE6},     {"iso_level3_shift", 0xE6},
    {"meta_r", 0xE7},   {"super_r", 0xE7},
};

// Names are lower-case, as usage lowers its input before the lookup. A one-character name would
// never be reached here, because usage answers those from the character tables.
constexpr Name kNamed[] = {
    {"enter", 0x28},        {"return", 0x28},     {"esc", 0x29},          {"escape", 0x29},
    {"backspace", 0x2A},    {"tab", 0x2B},        {"iso_left_tab", 0x2B}, {"space", 0x2C},
    {"minus", 0x2D},        {"equal", 0x2E},      {"bracketleft", 0x2F},  {"bracketright", 0x30},
    {"backslash", 0x31},    {"semicolon", 0x33},  {"quote", 0x34},        {"apostrophe", 0x34},
    {"grave", 0x35},        {"backtick", 0x35},   {"comma", 0x36},        {"period", 0x37},
    {"slash", 0x38},        {"capslock", 0x39},   {"caps_lock", 0x39},    {"print", 0x46},
    {"printscreen", 0x46},  {"scroll_lock", 0x47}, {"pause", 0x48},       {"ins", 0x49},
    {"insert", 0x49},       {"home", 0x4A},       {"pgup", 0x4B},         {"prior", 0x4B},
    {"pageup", 0x4B},       {"page_up", 0x4B},    {"del", 0x4C},          {"delete", 0x4C},
    {"end", 0x4D},          {"next", 0x4E},       {"pgdn", 0x4E},         {"pagedown", 0x4E},
    {"page_down", 0x4E},    {"right", 0x4F},      {"arrowright", 0x4F},   {"left", 0x50},
    {"arrowleft", 0x50},    {"down", 0x51},       {"arrowdown", 0x51},    {"up", 0x52},
    {"arrowup", 0x52},      {"num_lock", 0x53},   {"kp_enter", 0x58},     {"menu", 0x65},
    {"apps", 0x65},
};

std::optional<Usage> find(std::span<const Name> table, std::string_view name) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const Name& n) { return n.name == name; });
    if (it == table.end()) return std::nullopt;
    return it->usage;
}

// Punctuation keys with the character they type without and with Shift.
struct Punct {
    // Both characters sit on the same key, so the usage is shared and only the Shift flag differs.
    // Together with kShiftedDigits the rows cover all ASCII punctuation.
    char plain, shifted;
    Usage usage;
};
constexpr Punct kPunct[] = {
    {'-', '_', 0x2D}, {'=', '+', 0x2E}, {'[', '{', 0x2F},  {']', '}', 0x30},
    {'\\', '|', 0x31}, {';', ':', 0x33}, {'\'', '"', 0x34}, {'`', '~', 0x35},
    {',', '<', 0x36}, {'.', '>', 0x37}, {'/', '?', 0x38},
};
// The digits' shifted characters, keys 1 to 9 and then 0.
constexpr std::string_view kShiftedDigits = "!@#$%^&*()";

// Touches only A to Z, so it does not depend on the locale and leaves the bytes of multi-byte
// UTF-8 characters alone.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "f" and a decimal number that fits 16 bits, an optional "+" before its digits.
std::optional<Usage> function_key(std::string_view name, bool& numbered) {
    // Tells the caller that the name had the form of a function key, even when no such key exists:
    // "f25" returns nothing but sets `numbered`, and usage then stops instead of trying the named
    // keys.
    numbered = false;
    // "f" alone is the letter, not a function key.
    if (name.size() < 2 || name[0] != 'f') return std::nullopt;
    const auto n = decimal_u32(name.substr(1));
    if (!n || *n > 0xFFFF) return std::nullopt;
    numbered = true;
    // The usages come in two separate runs: f1 is 1 + 0x39 = 0x3A up to f12 at 0x45, then f13 is
    // 13 + 0x5B = 0x68 up to f24 at 0x73.
    if (*n >= 1 && *n <= 12) return static_cast<Usage>(*n + 0x39);
    if (*n >= 13 && *n <= 24) return static_cast<Usage>(*n + 0x5B);
    return std::nullopt;
}

// The text split at every "+", empty parts kept.
std::vector<std::string_view> parts_of(std::string_view text) {
    // The result has at least one part: an empty text gives one empty part, and "ctrl+" gives
    // "ctrl" and an empty one. The parts are views into `text` and must not outlive it.
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const auto plus = text.find('+', from);
        parts.push_back(text.substr(from, plus == std::string_view::npos ? plus : plus - from));
        if (plus == std::string_view::npos) return parts;
        from = plus + 1;
    }
}

std::string unknown_key(std::string_view part, std::string_view chord) {
    return "unknown key " + quoted(part) + " in " + quoted(chord);
}

}  // namespace

std::optional<Typed> ascii(char32_t c) {
    // Letter usages run in alphabetical order from 0x04, so 'c' is 0x04 + 2 = 0x06, and 'C' is the
    // same key with Shift.
    if (c >= 'a' && c <= 'z') return Typed{static_cast<Usage>(0x04 + (c - 'a')), false};
    if (c >= 'A' && c <= 'Z') return Typed{static_cast<Usage>(0x04 + (c - 'A')), true};
    // The digit keys start with 1 at 0x1E and end with 0 at 0x27, after 9, so 0 can't share the
    // formula.
    if (c >= '1' && c <= '9') return Typed{static_cast<Usage>(0x1E + (c - '1')), false};
    if (c == '0') return Typed{0x27, false};
    if (c == '\t') return Typed{0x2B, false};
    if (c == '\n') return Typed{0x28, false};
    if (c == ' ') return Typed{0x2C, false};
    // Has to come before the cast to char below, which would cut a larger code point down to one
    // byte: U+0121 would become 0x21 and pass for '!'.
    if (c >= 0x80) return std::nullopt;
    // The position in the string gives the key: '!' at 0 is 0x1E, '(' at 8 is 0x26, and ')' at 9
    // is the 0 key, 0x27.
    const auto shifted = kShiftedDigits.find(static_cast<char>(c));
    if (shifted != std::string_view::npos)
        return Typed{static_cast<Usage>(shifted == 9 ? 0x27 : 0x1E + shifted), true};
    for (const Punct& p : kPunct) {
        if (static_cast<char32_t>(p.plain) == c) return Typed{p.usage, false};
        if (static_cast<char32_t>(p.shifted) == c) return Typed{p.usage, true};
    }
    return std::nullopt;
}

std::optional<Usage> modifier(std::string_view name) {
    return find(kModifiers, name);
}

// Tries modifiers, single characters, function keys and named keys in that order. Lowering the
// name first means "L" and "l" are the same key, and no Shift is implied by the capital.
std::optional<Usage> usage(std::string_view name) {
    const std::string key = ascii_lower(trim_unicode(name));
    if (key.empty()) return std::nullopt;
    if (const auto m = modifier(key)) return m;
    if (key.size() == 1) {
        const auto typed = ascii(static_cast<unsigned char>(key[0]));
        // A character that needs Shift is refused, since a bare usage could not carry that: "!"
        // gives nothing, while "1" gives 0x1E.
        if (typed && !typed->shift) return typed->usage;
        return std::nullopt;
    }
    bool numbered = false;
    const auto f = function_key(key, numbered);
    if (numbered) return f;
    return find(kNamed, key);
}

// Every part but the last must be a modifier, and the last may be any key, a modifier included.
// "ctrl+c" becomes {0xE0, 0x06} and "ctrl+shift" becomes {0xE0, 0xE1}.
std::variant<Usages, std::string> chord(std::string_view text) {
    const auto parts = parts_of(text);
    // "+" is only ever a separator, so "ctrl++", "+" and an empty text all have an empty part and
    // are refused here.
    if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); }))
        return "not a key: " + quoted(text);
    Usages out;
    // Written as i + 1 < size so that the last part is left for usage, which knows more than
    // modifiers.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto m = modifier(ascii_lower(parts[i]));
        if (!m) return unknown_key(parts[i], text);
        out.push_back(*m);
    }
    const auto last = usage(parts.back());
    if (!last) return unknown_key(parts.back(), text);
    out.push_back(*last);
    return out;
}

// An empty text is an error, not an empty list, because its single empty part matches no modifier.
// "shift+alt" becomes {0xE1, 0xE2}.
std::variant<Usages, std::string> modifiers(std::string_view text) {
    Usages out;
    for (const std::string_view part : parts_of(text)) {
        const auto m = modifier(ascii_lower(trim_unicode(part)));
        if (!m) return "not a modifier: " + quoted(part);
        out.push_back(*m);
    }
    return out;
}

// The last usage is taken as the main key, and the modifier may stand anywhere in the list. Other
// modifiers don't matter: {0xE0, 0xE1, 0x06} still counts as a copy. The right-hand keys 0xE4 and
// 0xE7 do not count.
bool is_copy(std::span<const Usage> usages) {
    if (usages.empty()) return false;
    const bool control = std::find(usages.begin(), usages.end(), 0xE0) != usages.end();
    const bool command = std::find(usages.begin(), usages.end(), 0xE3) != usages.end();
    switch (usages.back()) {
        case 0x06:  // C
        case 0x1B:  // X
            return control || command;
        case 0x49:  // Insert
            return control;
        default:
            return false;
    }
}

}  // namespace mcp::keys
