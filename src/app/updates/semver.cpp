// Reading and ordering semantic versions.
#include "app/updates/semver.h"

#include <charconv>
#include <tuple>

namespace updates {
namespace {

// Reads version text into a Version, writes it back and orders two versions. parse_version cuts
// the text from its end: first the build metadata, then the pre-release, then the three numbers,
// with identifiers and number checking the pieces. Pre-release numbers stay strings after parsing,
// and compare_identifier relies on the parser having refused their leading zeros. Build metadata
// survives in text() but takes no part in the ordering.
bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "0" is accepted and "01" is not. A value above 64 bits, such as 18446744073709551616, makes
// from_chars report a range error and is refused too.
std::optional<uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-].
std::optional<std::vector<std::string>> identifiers(std::string_view s) {
    std::vector<std::string> out;
    for (;;) {
        const auto dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        // Catches empty text, "a..b" and a trailing dot: after "a." the remainder is empty, and
        // the next round ends here.
        if (part.empty()) return std::nullopt;
        for (char c : part)
            if (!identifier_char(c)) return std::nullopt;
        out.emplace_back(part);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

// Digits are compared as text, so no conversion is needed: "9" is below "10" by length, and "10"
// is below "12" by its characters.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
        return a.compare(b) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    Version v;
    // The build goes first because it may hold hyphens: in "1.2.3+a-b" the dash must not start a
    // pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = identifiers(text.substr(plus + 1));
        if (!build) return std::nullopt;
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1));
        if (!pre) return std::nullopt;
        for (const auto& id : *pre)
            if (all_digits(id) && !number(id)) return std::nullopt;  // leading zero
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto n = number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *fields[i] = *n;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return v;
}

std::string Version::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    if (!build.empty()) out += "+" + build;
    return out;
}

// Versions that differ only in build metadata compare equal, although their texts differ.
std::strong_ordering Version::operator<=>(const Version& o) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0)
        return c;
    // A release sorts after every pre-release of its numbers.
    if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
    for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i)
        if (auto c = compare_identifier(pre[i], o.pre[i]); c != 0) return c;
    // When the shared identifiers are equal, the shorter list sorts first: 1.0.0-rc is below
    // 1.0.0-rc.1.
    return pre.size() <=> o.pre.size();
}

}  // namespace updates
