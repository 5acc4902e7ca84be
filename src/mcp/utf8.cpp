/*
 * Hands validation and repair to the base library and decodes UTF-8 into code points itself.
 */
#include "mcp/utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"

namespace mcp {

bool valid_utf8(std::string_view text) { return base::valid_utf8(text); }

std::string lossy_utf8(std::string_view text) { return base::lossy_utf8(text); }

std::u32string scalars(std::string_view text) {
    std::u32string out;
    // The index is 32 bits wide, so bytes beyond INT32_MAX are left out.
    const auto n = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

}  // namespace mcp
