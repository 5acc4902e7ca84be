#pragma once
// toml++ as this module uses it: the header-only build, so that the sanitizers and the fuzzer see
// all of its code, and parsing that reports failure instead of throwing.
#ifndef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#endif
// toml++ 3.3.0 asserts on some malformed keys ("[# c" and the like) that its parser then reports
// as errors anyway; release builds compile its asserts out, and so do we everywhere, so that a
// user's broken file is refused rather than ending the program.
#ifndef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#endif
#include <toml++/toml.h>

#include <optional>
#include <string_view>

namespace mcp::install {

std::optional<toml::table> parse_toml(std::string_view text);

}  // namespace mcp::install
