// Checks on window options.
#include "app/shell/window.h"

#include <algorithm>
#include <cctype>

namespace shell {

bool valid_global_name(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
}

}  // namespace shell
