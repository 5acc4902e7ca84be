#pragma once
// The program's bundle identifier, which names its folders, sockets and markers: the application,
// the agent bridge and the desk's contexts must all agree on it.
#include <string_view>

namespace base {

inline constexpr std::string_view kBundleId = "app.halvane.desktop";

}  // namespace base
