#pragma once
// Decimal numbers in the texts that a remote host sends: strict, never throwing, never wrapping.
#include <cstdint>
#include <optional>
#include <string_view>

namespace mcp {

// One or more digits after at most one leading '+', with a value that fits the type; nothing
// else ("-1", "", "+", " 1", "1x", an overflow) gives nullopt.
std::optional<uint64_t> decimal_u64(std::string_view text);
std::optional<uint32_t> decimal_u32(std::string_view text);
// As above with one leading '+' or '-' allowed.
std::optional<int32_t> decimal_i32(std::string_view text);

}  // namespace mcp
