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

namespace {

// The length of the sequence a lead byte begins, and the range its second byte must lie in.
struct Lead {
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
};

Lead lead_of(unsigned char b) {
    if (b >= 0xc2 && b <= 0xdf) return {2};
    if (b == 0xe0) return {3, 0xa0, 0xbf};
    if (b == 0xed) return {3, 0x80, 0x9f};
    if (b >= 0xe1 && b <= 0xef) return {3};
    if (b == 0xf0) return {4, 0x90, 0xbf};
    if (b >= 0xf1 && b <= 0xf3) return {4};
    if (b == 0xf4) return {4, 0x80, 0x8f};
    return {};
}

}  // namespace

std::size_t utf8_incomplete_tail(std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(text[n - back]);
        if ((b & 0xc0) == 0x80) continue;  // a continuation byte: look further back
        const Lead lead = lead_of(b);
        if (lead.length <= back) return 0;
        for (std::size_t i = 1; i < back; ++i) {
            const auto c = static_cast<unsigned char>(text[n - back + i]);
            const bool fits = i == 1 ? c >= lead.low && c <= lead.high : (c & 0xc0) == 0x80;
            if (!fits) return 0;
        }
        return back;
    }
    return 0;
}

size_t utf8_prefix(std::string_view text, size_t room) {
    if (text.size() <= room) return text.size();
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace base
