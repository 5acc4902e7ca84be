// Showing the engine log and saved files in the file manager.
#include "engine/native/reveal.h"

#include <vector>

namespace engine {
namespace {

// Components without empty ones (repeated or trailing "/") and without ".".
std::vector<std::string_view> components(std::string_view path) {
    // The parts are views into path and last only as long as its text.
    std::vector<std::string_view> out;
    size_t at = 0;
    // For "a/b" the ends are 1 and 3, then at is 4 and the loop stops. A trailing "/" gives one
    // more, empty part, which is dropped.
    while (at <= path.size()) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") out.push_back(part);
        at = end + 1;
    }
    return out;
}

bool absolute(std::string_view p) {
    return !p.empty() && p.front() == '/';
}

}  // namespace

bool saved_path_ok(std::string_view path, std::string_view folder) {
    // components drops the leading "/", so without this "home/u" would match "/home/u".
    if (absolute(path) != absolute(folder)) return false;
    const auto p = components(path);
    const auto f = components(folder);
    for (const auto part : p) {
        // Refused anywhere, since the comparison below is by text and a ".." after the folder's
        // own parts could lead out again.
        if (part == "..") return false;
    }
    // Keeps the index below within p, which may be the shorter list.
    if (p.size() < f.size()) return false;
    for (size_t i = 0; i < f.size(); ++i) {
        if (p[i] != f[i]) return false;
    }
    return true;
}

std::optional<std::string> engine_reveal_log(shell::AppHandle& app) {
    const auto folders = app.folders();
    if (!folders.log.ok()) return folders.log.error;
    return app.show_item(folders.log.path + "/engine.log");
}

std::optional<std::string> engine_reveal_saved(shell::AppHandle& app, std::string_view path) {
    const auto folders = app.folders();
    if (!folders.downloads.ok()) return folders.downloads.error;
    if (!saved_path_ok(path, folders.downloads.path)) return std::string(kNotASavedFile);
    return app.show_item(std::string(path));
}

}  // namespace engine
