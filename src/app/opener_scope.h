#pragma once
// The web addresses the URL opener may hand to the desktop: pages of the product's own sites,
// matched on the parsed address, never on its text.
#include <optional>
#include <string>
#include <string_view>

namespace config {

struct HttpsUrl {
    std::string host;  // lower case
    std::string path;  // from the first "/" up to "?" or "#"; "/" when empty
};

// Parses an absolute https address with a plain host name: no user part, no port, no IP
// literal, no blank, control character, backslash or percent sign in the host. Anything else
// is nothing.
std::optional<HttpsUrl> parse_https_url(std::string_view url);

// True when `url` is in the opener's scope.
bool opener_allows(std::string_view url);

}  // namespace config
