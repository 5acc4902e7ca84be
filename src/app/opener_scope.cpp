// The URL opener's scope: the product site and its two donation pages.
#include "app/opener_scope.h"

#include <algorithm>
#include <cctype>

namespace config {
namespace {

// Decides whether an address may be opened by parsing it into host and path and comparing both
// with a fixed table. The host must match exactly, so a subdomain needs its own entry, and the
// query and fragment play no part in the match.
struct Pattern {
    std::string_view host;
    std::string_view path;  // ends in "*": any path under it
};

constexpr Pattern kScope[] = {
    {"halvane.app", "/*"},
    {"donate.halvane.app", "/card"},
    {"donate.halvane.app", "/crypto"},
};

// Leaving out ":", "@", "[" and "%" is what makes the parser refuse ports, user parts, bracketed
// addresses and escaped hosts.
bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

bool printable_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool matches(const Pattern& p, const HttpsUrl& u) {
    if (p.host != u.host) return false;
    if (p.path.ends_with('*')) return u.path.starts_with(p.path.substr(0, p.path.size() - 1));
    return u.path == p.path;
}

}  // namespace

std::optional<HttpsUrl> parse_https_url(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    // A backslash reads as a slash in browsers, so "https://a.b\@c.d" names another host.
    if (!printable_ascii(url) || url.find('\\') != std::string_view::npos) return std::nullopt;
    if (url.size() < kScheme.size() || lower(url.substr(0, kScheme.size())) != kScheme)
        return std::nullopt;
    url.remove_prefix(kScheme.size());
    const auto end = url.find_first_of("/?#");
    const auto host = url.substr(0, end);
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) return std::nullopt;
    if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
        return std::nullopt;
    HttpsUrl out{lower(host), "/"};
    if (end != std::string_view::npos && url[end] == '/') {
        auto rest = url.substr(end);
        out.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    }
    return out;
}

bool opener_allows(std::string_view url) {
    const auto parsed = parse_https_url(url);
    if (!parsed) return false;
    // "/a/../b" (or its escaped "%2e%2e") would leave the scope's folder once resolved.
    const auto path = lower(parsed->path);
    // Any path segment that starts with a dot is refused, not just "..". The path was lowered
    // first, so "%2E" is caught as well.
    if (path.find("/.") != std::string::npos || path.find("%2e") != std::string::npos) return false;
    return std::any_of(std::begin(kScope), std::end(kScope),
                       [&](const Pattern& p) { return matches(p, *parsed); });
}

}  // namespace config
