// Strict decimal numbers from remote texts.
#include "mcp/decimal.h"

#include <charconv>

namespace mcp {
namespace {

// from_chars takes a '-' for signed types but never a '+'; the digits must run to the end.
template <typename T>
std::optional<T> digits(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    if (text.front() == '-' && (text.size() == 1 || text[1] < '0' || text[1] > '9')) {
        return std::nullopt;
    }
    T out{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<uint64_t> decimal_u64(std::string_view text) {
    return digits<uint64_t>(text);
}
std::optional<uint32_t> decimal_u32(std::string_view text) {
    return digits<uint32_t>(text);
}

std::optional<int32_t> decimal_i32(std::string_view text) {
    // "+-1" is no number: the sign comes once.
    if (text.size() >= 2 && text[0] == '+' && text[1] == '-') return std::nullopt;
    return digits<int32_t>(text);
}

}  // namespace mcp
