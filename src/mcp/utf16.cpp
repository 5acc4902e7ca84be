// Between UTF-8 texts and the UTF-16 units hosts count in.
#include "mcp/utf16.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace mcp {
namespace {

// Shared by to_utf16() and utf16_length(), so both agree on how many units ill-formed input takes:
// one U+FFFD for each bad sequence U8_NEXT reports.
template <typename Each>
void each_char(std::string_view text, Each each) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < len;) {
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        each(c < 0 ? 0xFFFD : c);
    }
}

}  // namespace

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    each_char(text, [&](UChar32 c) {
        // U+00E9 stays one unit, while U+1F600 becomes the pair D83D DE00.
        if (U16_LENGTH(c) == 1) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(U16_LEAD(c));
            out += static_cast<char16_t>(U16_TRAIL(c));
        }
    });
    return out;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    each_char(text, [&](UChar32 c) { n += static_cast<std::size_t>(U16_LENGTH(c)); });
    return n;
}

std::string from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    const auto len = static_cast<int64_t>(units.size());
    for (int64_t i = 0; i < len;) {
        UChar32 c = 0;
        U16_NEXT(units.data(), i, len, c);
        // U16_NEXT has already joined proper pairs, so a surrogate left here has no partner.
        // Without the replacement U8_APPEND would set bad and the unit would vanish from the text.
        if (U_IS_SURROGATE(c)) c = 0xFFFD;
        char buf[U8_MAX_LENGTH];
        int32_t n = 0;
        UBool bad = false;
        U8_APPEND(buf, n, U8_MAX_LENGTH, c, bad);
        if (!bad) out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace mcp
