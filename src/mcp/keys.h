#pragma once
// Keys as agents name them ("ctrl+l", "Return", "super", a click's "shift+alt") and the characters
// of text typed key by key, turned into USB HID keyboard usages for the remote host.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mcp::keys {

// A usage of the HID Keyboard/Keypad page.
using Usage = std::uint16_t;
using Usages = std::vector<Usage>;

inline constexpr Usage kReturn = 40;

// The key of a character on a US keyboard and whether it needs Shift.
struct Typed {
    Usage usage = 0;
    bool shift = false;
    bool operator==(const Typed&) const = default;
};

// Nothing for characters without a key: carriage return and the other controls except TAB and
// line feed, DEL, and everything beyond ASCII.
std::optional<Typed> ascii(char32_t c);

// The usage of a modifier name ("ctrl", "shift_r", "super", ...), already lower-case and trimmed.
std::optional<Usage> modifier(std::string_view name);

// One key by name, case and surrounding white space aside: a modifier, a letter or digit, an
// unshifted punctuation character, "f1".."f24" or a named key ("return", "pgup", ...).
std::optional<Usage> usage(std::string_view name);

// The usages of a chord written with "+" between modifiers and the main key last, in the order
// written; or the agent's error text.
std::variant<Usages, std::string> chord(std::string_view text);

// The modifiers of a click or scroll, joined by "+"; or the agent's error text.
std::variant<Usages, std::string> modifiers(std::string_view text);

// True when the chord copies or cuts: left Control or left Command held with C or X last, or left
// Control with Insert last.
bool is_copy(std::span<const Usage> usages);

}  // namespace mcp::keys
