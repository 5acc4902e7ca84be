#pragma once
// toml++ as this module uses it: the header-only build, so that the sanitizers and the fuzzer see
// all of its code, and parsing that reports failure instead of throwing.
#ifndef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#endif
#include <toml++/toml.h>

#include <optional>
#include <string_view>

namespace mcp::install {

std::optional<toml::table> parse_toml(std::string_view text);

}  // namespace mcp::install
