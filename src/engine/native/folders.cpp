// State folders: {data}/engine/{name}, owner-only.
#include "engine/native/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace engine {
namespace {

// Builds folder paths one level at a time: state_dir puts the engine's path together and
// make_folders walks it, with is_folder as the final proof that the whole path ended up as a
// folder. A symbolic link to a folder passes, because stat follows links.
bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> make_folders(const std::string& path) {
    if (path.empty()) return Error{"no folder given"};
    // Each prefix ending before a "/" (and the whole path) in turn, shortest first.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        // For "/a/b" the search starts behind the root slash, so the prefixes are "/a" and then
        // "/a/b"; in the last round end is npos and substr takes everything.
        const std::string prefix = path.substr(0, end);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return Error{"cannot create " + prefix + ": " + std::strerror(errno)};
        }
        if (end == std::string::npos) break;
    }
    // EEXIST also comes back when a plain file has the name, so only this check catches a file at
    // the end of the path.
    if (!is_folder(path)) return Error{"cannot create " + path + ": not a folder"};
    return path;
}

Result<std::string> state_dir(const shell::Folders& folders, std::string_view name) {
    if (!folders.data.ok()) return Error{folders.data.error};
    return make_folders(folders.data.path + "/engine/" + std::string(name));
}

}  // namespace engine
