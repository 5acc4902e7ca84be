// The asset origin's addresses.
#include "app/shell/navigation.h"

namespace shell {

// Joins asset paths to the fixed origin and cuts them out again, with an empty path meaning
// "elsewhere", so navigation_allowed needs no parsing of its own.
std::string asset_url(std::string_view path) {
    std::string url(kAssetOrigin);
    if (!path.starts_with('/')) url += '/';
    url += path;
    return url;
}

std::string asset_path(std::string_view url) {
    if (!url.starts_with(kAssetOrigin)) return {};
    url.remove_prefix(kAssetOrigin.size());
    if (url.empty()) return "/";
    if (url.front() != '/') return {};  // "halvane://app.evil" or "halvane://app:1"
    // "/a.html?x=1#top" gives "/a.html".
    return std::string(url.substr(0, url.find_first_of("?#")));
}

bool navigation_allowed(std::string_view url) {
    return !asset_path(url).empty();
}

}  // namespace shell
