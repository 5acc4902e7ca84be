// UTF-8 validation and lossy repair on ICU's header-only decoding macros.
#include "base/utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace base {

bool valid_utf8(std::string_view text) {
    if (text.size() > INT32_MAX) return false;
    const auto n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    const auto n = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        if (c < 0) {
            out += "\uFFFD";
        } else {
            out.append(text.data() + start, static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

size_t utf8_prefix(std::string_view text, size_t room) {
    if (text.size() <= room) return text.size();
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace base
