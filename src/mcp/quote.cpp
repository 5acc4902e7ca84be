/*
 * Turns untrusted text into a readable double-quoted literal and counts characters. Both entry
 * points walk the bytes with ICU's U8_NEXT, which advances past ill-formed input too, so the loops
 * end on any bytes. In quoting, each code point takes a short escape, itself or a hex escape, in
 * that order.
 */
#include "mcp/quote.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace mcp {
namespace {

bool prints(UChar32 c) {
    if (c == ' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            // A combining mark alone would join the quote mark or the escape before it.
            return !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    }
}

void append_utf8(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool bad = false;
    U8_APPEND(buf, n, U8_MAX_LENGTH, c, bad);
    if (!bad) out.append(buf, static_cast<std::size_t>(n));
}

void append_char(std::string& out, UChar32 c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case 0: out += "\\0"; return;
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        default: break;
    }
    if (prints(c)) {
        append_utf8(out, c);
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < len;) {
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        // U8_NEXT gives a negative value for ill-formed bytes. U+FFFD counts as printing, so it
        // appears as itself, not as an escape.
        append_char(out, c < 0 ? 0xFFFD : c);
    }
    out += '"';
    return out;
}

std::size_t char_count(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int64_t>(text.size());
    std::size_t n = 0;
    for (int64_t i = 0; i < len; ++n) {
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
    }
    return n;
}

}  // namespace mcp
