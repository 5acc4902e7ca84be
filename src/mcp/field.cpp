// Reading the host's focused-field reports, and the field's JSON and display forms.
#include "mcp/field.h"

#include <vector>

#include "mcp/decimal.h"
#include "mcp/escapes.h"
#include "mcp/quote.h"
#include "mcp/utf16.h"

namespace mcp::field {
namespace {

// Turns the host's TAB-separated report into a Field and renders a Field as JSON or as one English
// line. parse() cuts the report into items and reads them one by one, so a malformed number only
// leaves its own member empty; parse_answer() first takes an id off the front. display() collects
// its notes from caret_note() and from the range shown. No state is kept between calls.
constexpr std::size_t kItems = 7;

// At most kItems items; the last keeps every later TAB.
std::vector<std::string_view> items(std::string_view report) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < kItems) {
        const auto tab = report.find('\t');
        if (tab == std::string_view::npos) break;
        out.push_back(report.substr(0, tab));
        report.remove_prefix(tab + 1);
    }
    out.push_back(report);
    return out;
}

// Compares whole words between commas, so "cut" is not found in "cutoff". After the last comma,
// substr(0, npos) takes the rest of the list as the final word.
bool has_word(std::string_view list, std::string_view word) {
    while (true) {
        const auto comma = list.find(',');
        if (list.substr(0, comma) == word) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

// Reads start+length: 5+0 is a caret at 5 and 2+3 covers units 2 to 5. Without a plus, or when
// either half is no number, there is no selection.
std::optional<std::pair<uint64_t, uint64_t>> selection_of(std::string_view item) {
    const auto plus = item.find('+');
    if (plus == std::string_view::npos) return std::nullopt;
    const auto start = decimal_u64(item.substr(0, plus));
    const auto n = decimal_u64(item.substr(plus + 1));
    if (!start || !n) return std::nullopt;
    return std::pair{*start, *n};
}

// Host numbers are 64-bit, so a start plus a length may exceed them: shown as the true sum.
using Wide = unsigned __int128;

// std::to_string has no 128-bit overload, so the digits are built here from the lowest up. The do
// loop runs once even for 0, which gives "0" and not an empty text.
std::string decimal(Wide v) {
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return out;
}

std::string position(Wide p, const std::optional<uint64_t>& length) {
    return length ? decimal(p) + " of " + std::to_string(*length) : decimal(p);
}

// With a length of 10, the pair (2, 3) gives "selected 2..5 of 10", (0, 10) gives "all 10
// selected" and (4, 0) gives "caret at 4 of 10, nothing selected".
std::string caret_note(const Field& f) {
    if (!f.selection) return f.length ? std::to_string(*f.length) + " long" : std::string();
    const auto [start, n] = *f.selection;
    if (start == 0 && f.length && n != 0 && n == *f.length)
        return fmt::format("all {} selected", n);
    if (n != 0) return fmt::format("selected {}..{}", start, position(Wide(start) + n, f.length));
    return fmt::format("caret at {}, nothing selected", position(start, f.length));
}

}  // namespace

std::optional<Field> Field::parse(std::string_view report) {
    const auto item = items(report);
    if (item.size() < kItems) return std::nullopt;
    Field f;
    f.role = std::string(item[0]);
    f.name = std::string(item[5]);
    f.password = has_word(item[1], "password");
    f.readonly = has_word(item[1], "readonly");
    f.multiline = has_word(item[1], "multiline");
    f.cut = has_word(item[1], "cut");
    f.from = decimal_u64(item[4]);
    // Leaves before value, selection and length are read, so they stay absent for a password even
    // when the host sent them.
    if (f.password) return f;
    // Anything else after a backslash is kept as sent, so a text that was never escaped reads back
    // unchanged.
    if (!has_word(item[1], "novalue")) f.value = unescape_host(item[6], StrayBackslash::kept);
    f.selection = selection_of(item[2]);
    f.length = decimal_u64(item[3]);
    return f;
}

std::optional<std::pair<uint64_t, std::optional<Field>>> Field::parse_answer(
    std::string_view answer) {
    const auto tab = answer.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const auto id = decimal_u64(answer.substr(0, tab));
    if (!id) return std::nullopt;
    return std::pair{*id, parse(answer.substr(tab + 1))};
}

nlohmann::json Field::json(const Field& f) {
    const auto number = [](const std::optional<uint64_t>& v) {
        // An absent number becomes null, not 0, because 0 is a valid position.
        return v ? nlohmann::json(*v) : nlohmann::json();
    };
    nlohmann::json out = nlohmann::json::object();
    out["cut"] = f.cut;
    out["from"] = number(f.from);
    out["length"] = number(f.length);
    out["multiline"] = f.multiline;
    out["name"] = f.name;
    out["password"] = f.password;
    out["readonly"] = f.readonly;
    out["role"] = f.role;
    out["selection"] = f.selection
                           ? nlohmann::json::array({f.selection->first, f.selection->second})
                           : nlohmann::json();
    out["value"] = f.value ? nlohmann::json(*f.value) : nlohmann::json();
    return out;
}

std::string display(const Field& f) {
    std::string out = "field " + f.role;
    if (!f.name.empty()) out += " «" + f.name + "»";
    if (f.password) return out + " (a password: its text is not read)";
    std::vector<std::string> notes;
    if (f.value) {
        out += " " + mcp::quoted(*f.value);
        if (auto caret = caret_note(f); !caret.empty()) notes.push_back(std::move(caret));
        // The value is UTF-8 but positions count UTF-16 units, so its length is converted before
        // it is added: from 100 with 20 units of 500 gives "showing 100..120 of 500".
        if (f.cut) {
            notes.push_back(
                f.from ? fmt::format("showing {}..{}", *f.from,
                                     position(Wide(*f.from) + utf16_length(*f.value), f.length))
                       : "showing a part around the caret");
        }
    }
    if (f.readonly) notes.emplace_back("read-only");
    if (!notes.empty()) out += fmt::format(" ({})", fmt::join(notes, ", "));
    return out;
}

}  // namespace mcp::field
