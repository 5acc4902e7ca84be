#pragma once
// Checks of text typed into the remote computer's focused field: may it be typed there, can it be
// checked, and does the field read what was meant afterwards. Pure functions of the host's field
// reports; positions and lengths count UTF-16 units, "characters" are Unicode scalar values.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "mcp/field.h"

namespace mcp::typed {

struct Same {
    bool operator==(const Same&) const = default;
};
// The check could not be made; `reason` is an English sentence for the agent.
struct Unchecked {
    std::string reason;
    bool operator==(const Unchecked&) const = default;
};
// Windows (clip) of the expected text and of the text read, around their first difference.
struct Differs {
    std::string want;
    std::string got;
    bool operator==(const Differs&) const = default;
};
using Verdict = std::variant<Same, Unchecked, Differs>;

// Whether the front application's identity (an executable's name, a bundle identifier, an X
// application id or class) names a terminal, whose text is not checked.
bool terminal(std::string_view app);
// Nothing when `text` can be checked in `f`; otherwise why not.
std::optional<std::string> unchecked(const field::Field& f, std::string_view text);
// Whether `f` is exactly as this agent's previous typing left it (`last`).
bool own(const field::Field& f, const std::optional<field::Field>& last);
// Whether typing must be refused: a one-line field holds text the caret is next to.
bool not_empty(const field::Field& f, bool own);
// The "field_not_empty" error text; `mac` picks the select-all keys.
std::string refusal(const field::Field& f, bool mac);
// Whether `after` reads as `before` with `text` typed at its selection. Host numbers may be
// anything: an inconsistent report gives Unchecked, never a slice outside a text.
Verdict verdict(const field::Field& before, std::string_view text, const field::Field& after);
// The "text_mismatch" error text of a Differs verdict; empty for the others.
std::string message(const Verdict& v, bool mac);

// The characters of `text` with the variants fields make of them unified (CR LF and CR as LF,
// no-break spaces as blanks, typographic quotes and dashes as ASCII).
std::u32string norm(std::string_view text);
// Whether `got` reads as `want`, allowing auto-capitalised sentence starts and added white space
// and closing brackets or quotes. `at_start`: want begins at the start of the field.
bool same(std::string_view want, std::string_view got, bool at_start);
std::u16string utf16(std::string_view text);
// Whether the field's shown text agrees with its length.
bool fits(const field::Field& f);
// At most 160 characters of `text` beginning at most 40 before character `at`, with "…" where
// text is left out.
std::string clip(std::string_view text, std::size_t at);
// clip() of both texts at their first difference.
std::pair<std::string, std::string> clipped(std::string_view want, std::string_view got);

}  // namespace mcp::typed
