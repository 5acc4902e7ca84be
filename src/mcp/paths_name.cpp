// The name rules of the download places and the computer-name key.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "mcp/paths.h"
#include "mcp/quote.h"
#include "mcp/utf8.h"

namespace mcp::paths {
namespace {

// Counted in code points, not bytes: 64 Cyrillic letters pass although they take 128 bytes in
// UTF-8.
constexpr std::size_t kMaxChars = 64;

std::u32string decode(std::string_view s) { return scalars(s); }

std::string encode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) {
        char buf[4];
        int32_t n = 0;
        UBool error = false;  // four bytes always hold one code point
        U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
        (void)error;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Path separators, the characters Windows refuses in file names, and the control ranges 0x00-0x1F
// and 0x7F-0x9F.
bool forbidden(char32_t c) {
    return std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos || c <= 0x1F ||
           (c >= 0x7F && c <= 0x9F);
}

// The result is a view into `s`, so the text behind it must outlive it; callers that pass a
// temporary copy the result within the same statement.
std::u32string_view trim(std::u32string_view s, bool (*drop)(char32_t), bool front, bool back) {
    while (front && !s.empty() && drop(s.front())) s.remove_prefix(1);
    while (back && !s.empty() && drop(s.back())) s.remove_suffix(1);
    return s;
}

bool reserved(std::u32string_view name) {
    static constexpr std::array<std::u32string_view, 6> kWords = {U"CON", U"PRN",    U"AUX",
                                                                  U"NUL", U"CONIN$", U"CONOUT$"};
    // Without a full stop `find` gives npos and the whole name is the stem. "con .txt" gives "con
    // ", then "con", and is reserved; ".con" has an empty stem and is not.
    std::u32string stem(trim(name.substr(0, name.find(U'.')), space, false, true));
    if (stem.empty()) return false;
    for (auto& c : stem) {
        if (c < 0x80) c = static_cast<char32_t>(std::toupper(static_cast<int>(c)));
    }
    if (std::find(kWords.begin(), kWords.end(), stem) != kWords.end()) return true;
    // Exactly four characters with a digit from 1 to 9, so "COM1" matches while "COM0" and "COM10"
    // do not.
    return stem.size() == 4 && (stem.starts_with(U"COM") || stem.starts_with(U"LPT")) &&
           stem[3] >= U'1' && stem[3] <= U'9';
}

// The empty test must stay first, because `front` and `back` need at least one character. Refusing
// a leading full stop also rules out "." and "..", which would lead out of the computer's folder.
bool good_folder_name(std::u32string_view to) {
    return !to.empty() && std::none_of(to.begin(), to.end(), forbidden) && to.front() != U'.' &&
           to.back() != U' ' && to.back() != U'.' && !reserved(to) && to.size() <= kMaxChars;
}

}  // namespace

bool reserved(std::string_view name) {
    return reserved(decode(name));
}

// Repairs a name instead of refusing it, and the order matters: " ..my/pc. " is trimmed to
// "..my/pc.", becomes "..my_pc.", loses its leading stops, and ends as "my_pc".
std::string computer_folder(std::string_view computer) {
    std::u32string name(trim(decode(computer), space, true, true));
    std::replace_if(name.begin(), name.end(), forbidden, U'_');
    std::u32string_view kept = trim(
        name, [](char32_t c) { return c == U'.'; }, true, false);
    kept = kept.substr(0, kMaxChars);
    // Runs after the cut to 64, since cutting can leave a blank or full stop at the new end.
    kept = trim(
        kept, [](char32_t c) { return c == U' ' || c == U'.'; }, false, true);
    std::u32string out = kept.empty() ? std::u32string(U"computer") : std::u32string(kept);
    if (reserved(std::u32string_view(out))) out.insert(out.begin(), U'_');
    return encode(out);
}

Checked download_dir(const fs::path& root, std::string_view computer,
                     const std::optional<std::string>& to, std::string_view default_name) {
    if (to && !good_folder_name(decode(*to))) {
        return {{},
                "to " + mcp::quoted(*to) +
                    ": one folder name: no slashes or :*?\"<>|, not hidden, not a device's "
                    "name like CON"};
    }
    return {
        root / computer_folder(computer) / std::string(to ? std::string_view(*to) : default_name),
        {}};
}

std::string norm_name(std::string_view name) {
    std::u32string joined;
    bool gap = false;
    for (char32_t c : decode(name)) {
        if (space(c)) {
            // Leading white space sets no gap, and a trailing gap is never written because no
            // character follows it: "  A   B " becomes "A B" before lower-casing.
            gap = !joined.empty();
            continue;
        }
        if (gap) joined.push_back(U' ');
        gap = false;
        joined.push_back(c);
    }
    const std::string folded = encode(joined);
    std::string lower;
    // The root locale keeps the key the same for every user language; Turkish rules, for one,
    // would lower "I" differently.
    icu::UnicodeString::fromUTF8(folded).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    std::string out;
    for (std::size_t at = 0;;) {
        const auto hit = lower.find("\u0451", at);
        out.append(lower, at, hit == std::string::npos ? std::string::npos : hit - at);
        if (hit == std::string::npos) return out;
        out += "\u0435";
        // Both letters take two bytes in UTF-8, hence the step of 2.
        at = hit + 2;
    }
}

}  // namespace mcp::paths
