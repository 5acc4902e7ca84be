// The User-Agent text and the checks on the service's base URL.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "account/api.h"

namespace account::api {
namespace {

#if defined(__APPLE__)
constexpr const char* kOs = "macos";
#elif defined(_WIN32)
constexpr const char* kOs = "windows";
#else
constexpr const char* kOs = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    std::string text(host);
    in_addr v4{};
    // inet_pton accepts only the full dotted form, so "127.1" or "0x7f.0.0.1" are not loopback.
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
    return (ntohl(v4.s_addr) >> 24) == 127;
}

// The host of an authority "[user@]host[:port]"; empty when it carries user information.
std::string_view host_of(std::string_view authority) {
    if (authority.find('@') != std::string_view::npos) return {};
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return {};
        return authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

}  // namespace

std::string user_agent(std::string_view version) {
    return "Halvane/" + std::string(version) + " (" + kOs + "; " + kArch + ")";
}

bool allowed_base(std::string_view base) {
    constexpr std::string_view https = "https://";
    constexpr std::string_view http = "http://";
    if (base.substr(0, https.size()) == https) return base.size() > https.size();
    if (base.substr(0, http.size()) != http) return false;
    const std::string_view rest = base.substr(http.size());
    return loopback_host(host_of(rest.substr(0, rest.find_first_of("/?#"))));
}

std::string trim_base(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

}  // namespace account::api
