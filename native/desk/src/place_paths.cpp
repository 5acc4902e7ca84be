// Where the file place and the extension meet.
#include "desk/place_paths.h"

#include "base/user_dirs.h"

namespace desk::place {

PlacePaths place_paths(const std::string& runtime, const std::string& cache) {
    PlacePaths p;
    p.folder = runtime + "/" + kPlaceFolder;
    p.socket = p.folder + "/s";
    p.mount = p.folder + "/m";
    p.fetched = cache + "/place/f";
    return p;
}

std::optional<PlacePaths> place_paths(const std::string& cache) {
    const auto runtime = base::runtime_dir();
    if (!runtime) return std::nullopt;
    return place_paths(*runtime, cache);
}

}  // namespace desk::place
