#pragma once
// The element that has the keyboard focus on the remote computer, as its host reports it: one line
// of seven TAB-separated items (role, flags, selection, length, from, name, escaped value). Every
// position and length counts UTF-16 units of the field's whole text; `value` is UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace mcp::field {

struct Field {
    std::string role;
    std::string name;
    // The text or the part of it that the host sent; absent for a password field and an element
    // marked as having no value.
    std::optional<std::string> value;
    // (start, length); length 0 is a caret at start.
    std::optional<std::pair<uint64_t, uint64_t>> selection;
    std::optional<uint64_t> length;  // of the whole text
    std::optional<uint64_t> from;    // where `value` begins within the whole text
    bool password = false;
    bool readonly = false;
    bool multiline = false;
    bool cut = false;  // `value` is only a part of the whole text

    bool operator==(const Field&) const = default;

    // Never throws. Nothing when the report has fewer than seven items; a bad item only leaves
    // its member absent. A password field keeps only `from` of the host's numbers and no value.
    static std::optional<Field> parse(std::string_view report);
    // "id TAB report": nothing when there is no TAB or the id is not a number; otherwise the id
    // and parse() of the rest (which may be nothing).
    static std::optional<std::pair<uint64_t, std::optional<Field>>> parse_answer(
        std::string_view answer);
    // The ten members in key order; absent numbers, selection and value are null.
    static nlohmann::json json(const Field& f);
};

// The one-line English phrase that agents read, e.g.
//   field edit «Search» "hello" (caret at 5 of 5, nothing selected)
// Callers embed it with fmt ("{}").
std::string display(const Field& f);

}  // namespace mcp::field

// The display form of a field in formatted texts.
template <>
struct fmt::formatter<mcp::field::Field> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const mcp::field::Field& f, Context& ctx) const {
        const std::string text = mcp::field::display(f);
        return fmt::formatter<std::string_view>::format(std::string_view(text), ctx);
    }
};
