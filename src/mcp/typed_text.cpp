// Comparing typed text with what a field reads: the changes fields make on their own are allowed,
// and differences are shown as short windows.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "mcp/typed.h"

namespace mcp::typed {
namespace {

constexpr std::size_t kWindow = 160;
constexpr std::size_t kBefore = 40;

// U8_NEXT returns a negative value for ill-formed bytes. It is kept as U+FFFD, so bad input still
// takes up a place in a comparison.
std::u32string chars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < len;) {
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        out += static_cast<char32_t>(c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::string utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        char buf[U8_MAX_LENGTH];
        int32_t n = 0;
        UBool bad = false;
        U8_APPEND(buf, n, U8_MAX_LENGTH, static_cast<UChar32>(c), bad);
        if (!bad) out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Changes a field makes on its own: added white space and closing brackets or quotes.
bool extra(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) ||
           std::u32string_view(U"\"')>]`}").find(c) != std::u32string_view::npos;
}

bool lower_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

// The full upper-case mapping (root locale), when it is one character: "ß" gives "SS" and so no
// character, where the simple mapping would give itself.
std::optional<char32_t> upper_one(char32_t c) {
    UChar in[2];
    int32_t n = 0;
    UBool bad = false;
    U16_APPEND(in, n, 2, static_cast<UChar32>(c), bad);
    if (bad) return std::nullopt;
    UChar out[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t len = u_strToUpper(out, 8, in, n, "", &err);
    if (U_FAILURE(err) || len <= 0 || len > 2) return std::nullopt;
    int32_t i = 0;
    UChar32 up = 0;
    U16_NEXT(out, i, len, up);
    // For "ß" the result "SS" has len 2, but the first character ends at i = 1, so there is no
    // single capital. A surrogate pair also has len 2 but ends at i = 2 and is accepted.
    if (i != len) return std::nullopt;
    return static_cast<char32_t>(up);
}

// Steps back over the blanks before j. In "a. b" the b follows a full stop and a blank, so a
// capital is allowed; in "a.b" it is not, which keeps names with dots strict. A line feed needs no
// blank after it.
bool starts_sentence(const std::u32string& a, std::size_t j, bool at_start) {
    std::size_t k = j;
    while (k > 0 && a[k - 1] == ' ') --k;
    if (k == 0) return at_start;
    const char32_t c = a[k - 1];
    if (c == '\n') return true;
    return (c == '.' || c == '!' || c == '?') && a[j - 1] == ' ';
}

bool capitalised(const std::u32string& a, std::size_t j, char32_t got, bool at_start) {
    return lower_letter(a[j]) && starts_sentence(a, j, at_start) && upper_one(a[j]) == got;
}

}  // namespace

// same() passes both texts through here, so a typed "--" equals the em dash a field made of it.
// The result can be longer than the input, so its positions do not fit the original text.
std::u32string norm(std::string_view text) {
    const std::u32string in = chars(text);
    std::u32string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        switch (const char32_t c = in[i]) {
            case '\r':
                out += '\n';
                // Taking the LF along with its CR keeps one line break from counting as two.
                if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
                break;
            case 0x00A0:
            case 0x2007:
            case 0x202F:
                out += ' ';
                break;
            case 0x00AB:
            case 0x00BB:
            case 0x201C:
            case 0x201D:
            case 0x201E:
                out += '"';
                break;
            case 0x2018:
            case 0x2019:
            case 0x201A:
                out += '\'';
                break;
            case 0x2013:
                out += '-';
                break;
            case 0x2014:
                out += U"--";
                break;
            case 0x2026:
                out += U"...";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// For want "hi. you" at the start of a field and got "Hi. You ", H and Y pass as capitals and the
// last blank as an addition.
bool same(std::string_view want, std::string_view got, bool at_start) {
    const std::u32string a = norm(want), b = norm(got);
    std::size_t i = 0;
    for (std::size_t j = 0; j < a.size();) {
        if (i == b.size()) return false;
        // A match is tried before skipping, so an expected quote or blank is used up as itself.
        if (b[i] == a[j] || capitalised(a, j, b[i], at_start)) {
            ++i, ++j;
            continue;
        }
        // What the field added is skipped up to the next expected character.
        if (!extra(b[i])) return false;
        ++i;
    }
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(i), b.end(), extra);
}

std::string clip(std::string_view text, std::size_t at) {
    const std::u32string c = chars(text);
    const std::size_t n = c.size();
    // With n = 300 and at = 200, start is min(140, 160) = 140, which keeps the window full near
    // the end. The first bound also keeps substr() inside the text when at lies past its end.
    const std::size_t start =
        std::min(n > kWindow ? n - kWindow : 0, at > kBefore ? at - kBefore : 0);
    std::string out = start > 0 ? "…" : "";
    out += utf8(std::u32string_view(c).substr(start, kWindow));
    if (start + kWindow < n) out += "…";
    return out;
}

std::pair<std::string, std::string> clipped(std::string_view want, std::string_view got) {
    const std::u32string a = chars(want), b = chars(got);
    // The texts are compared as written, not in norm() form, because k must be a position in what
    // clip() cuts.
    const auto k = static_cast<std::size_t>(
        std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    return {clip(want, k), clip(got, k)};
}

}  // namespace mcp::typed
