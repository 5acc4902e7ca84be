#pragma once
// halvane-binding read-store: the text the host would write back after reading a store file.
#include <string>

namespace tool {

// kind is "pairs", "blocked", "owner-bindings" or "settings". Prints the text on standard output;
// answers the exit status.
int read_store(const std::string& kind, const std::string& path);

}  // namespace tool
