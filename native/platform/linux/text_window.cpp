// Windows of long texts in UTF-16 units, widened with ICU's character break rules.
#include "text_window.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace platform {

// The caret sits in the middle unless the window would run past the end; then it slides back. With
// length 5000 and caret 4500, s is 3500 and 5500 is too far, giving {3000, 2000}; a 500-unit text
// gives {0, 500}.
std::pair<int64_t, int64_t> field_window(int64_t length, int64_t caret) {
    const int64_t s = std::max<int64_t>(0, (caret < 1 ? 0 : caret) - kFieldWindow / 2);
    const int64_t start =
        s + kFieldWindow <= length ? s : std::max<int64_t>(0, length - kFieldWindow);
    return {start, std::min(length - start, kFieldWindow)};
}

Widened widen_to_graphemes(std::string_view utf8, int64_t start, int64_t length) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    const int32_t n = text.length();
    auto begin = int32_t(std::clamp<int64_t>(start, 0, n));
    // Clamping from begin up makes a negative length an empty range, not a reversed one.
    auto end = int32_t(std::clamp<int64_t>(start + length, begin, n));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && it) {
        it->setText(text);
        // preceding() and following() move off the offset they are given, so an edge already on a
        // boundary must skip them or the window would gain an extra cluster.
        if (begin > 0 && begin < n && !it->isBoundary(begin)) begin = it->preceding(begin);
        if (end > 0 && end < n && !it->isBoundary(end)) end = it->following(end);
        begin = std::max(begin, 0);
        if (end == icu::BreakIterator::DONE) end = n;
    }
    Widened w;
    text.tempSubStringBetween(begin, end).toUTF8String(w.text);
    w.start = begin;
    return w;
}

int64_t utf16_units(std::string_view utf8, int64_t code_points) {
    int64_t units = 0;
    int64_t seen = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;
        if (seen++ == code_points) break;
        // A four-byte lead starts a code point that needs a surrogate pair: one ASCII letter and
        // one emoji give 1 + 2 = 3.
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace platform
