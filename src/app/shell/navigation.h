#pragma once
// Where a page may go: the bridge answers any document a view shows, so a view stays on the
// embedded assets.
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kAssetScheme = "halvane";
inline constexpr std::string_view kAssetOrigin = "halvane://app";

// The address of an embedded asset path ("/index.html").
std::string asset_url(std::string_view path);
// The asset path of an address on the asset origin, without query or fragment; empty when the
// address is elsewhere.
std::string asset_path(std::string_view url);
// True when a view may load `url`.
bool navigation_allowed(std::string_view url);

}  // namespace shell
