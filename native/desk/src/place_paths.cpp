// Where the file place and the extension meet.
#include "desk/place_paths.h"

#include <unordered_set>

#include "base/user_dirs.h"
#include "base/utf8.h"

namespace desk::place {

PlacePaths place_paths(const std::string& runtime, const std::string& cache) {
    PlacePaths p;
    p.folder = runtime + "/" + kPlaceFolder;
    p.socket = p.folder + "/s";
    p.mount = p.folder + "/m";
    p.fetched = cache + "/place/f";
    return p;
}

// Without a runtime folder there is no place for the socket or the mount, so the caller gets
// nothing rather than partial paths.
std::optional<PlacePaths> place_paths(const std::string& cache) {
    const auto runtime = base::runtime_dir();
    if (!runtime) return std::nullopt;
    return place_paths(*runtime, cache);
}

std::vector<std::string> shown_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    std::unordered_set<std::string> taken;
    for (const auto& name : names) {
        // A name that could not stand as one path component, or is not valid UTF-8, is shown as
        // "_".
        const bool plain = !name.empty() && name != "." && name != ".." &&
                           name.find('/') == std::string::npos &&
                           name.find('\0') == std::string::npos && base::valid_utf8(name);
        const std::string base_name = plain ? name : "_";
        std::string shown = base_name;
        // The insert both tests a name and claims it. Names a, a, "a (2)" come out as "a", "a
        // (2)", "a (2) (2)", since a suffixed name is claimed as well. Results keep the order and
        // number of the input.
        for (unsigned n = 2; !taken.insert(shown).second; ++n) {
            shown = base_name + " (" + std::to_string(n) + ")";
        }
        out.push_back(std::move(shown));
    }
    return out;
}

}  // namespace desk::place
