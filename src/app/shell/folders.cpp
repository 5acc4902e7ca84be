// XDG folder resolution for the application's data, log, cache and Downloads folders.
#include "app/shell/folders.h"

#include <glib.h>

#include <cstdlib>

#include "base/user_dirs.h"
#include "mcp/names.h"

namespace shell {
namespace {

// Works out the data, log, cache and Downloads folders without touching the disk. resolve_folders
// finds the home folder once and uses it wherever a specific setting is absent or not absolute;
// system_sources supplies the real environment, and other sources can be passed in its place. A
// folder fails alone, so an unknown home does not spoil those set by absolute paths.
constexpr const char* kNoHome = "the home folder is unknown";

bool absolute(const std::optional<std::string>& path) {
    return path && !path->empty() && path->front() == '/';
}

// HOME wins over the user_home source; an unset, empty or relative value moves on to the next, and
// an unset source function counts as no value.
std::optional<std::string> home_of(const FolderSources& sources) {
    auto home = sources.env ? sources.env("HOME") : std::nullopt;
    if (absolute(home)) return home;
    home = sources.user_home ? sources.user_home() : std::nullopt;
    if (absolute(home)) return home;
    return std::nullopt;
}

// {$VAR or home/fallback}/app.halvane.desktop
Folder xdg_folder(const FolderSources& sources, const std::optional<std::string>& home,
                  std::string_view var, std::string_view fallback) {
    const std::string app(mcp::names::kBundleId);
    // With XDG_CACHE_HOME=/c the result is /c/ plus the bundle id; with a relative value such as c
    // it falls back to .cache under home.
    const auto value = sources.env ? sources.env(var) : std::nullopt;
    if (absolute(value)) return Folder::at(*value + "/" + app);
    if (!home) return Folder::failed(kNoHome);
    return Folder::at(*home + "/" + std::string(fallback) + "/" + app);
}

}  // namespace

Folders resolve_folders(const FolderSources& sources) {
    const auto home = home_of(sources);
    Folders out;
    out.data = xdg_folder(sources, home, "XDG_DATA_HOME", ".local/share");
    out.log = xdg_folder(sources, home, "XDG_STATE_HOME", ".local/state");
    out.cache = xdg_folder(sources, home, "XDG_CACHE_HOME", ".cache");
    // Downloads is the user's own folder, so no bundle id is appended.
    const auto configured = sources.download_dir ? sources.download_dir() : std::nullopt;
    if (absolute(configured)) {
        out.downloads = Folder::at(*configured);
    } else if (home) {
        out.downloads = Folder::at(*home + "/Downloads");
    } else {
        out.downloads = Folder::failed(kNoHome);
    }
    return out;
}

FolderSources system_sources() {
    FolderSources s;
    s.env = [](std::string_view name) -> std::optional<std::string> {
        // The view need not end in a null byte, which getenv requires, hence the string copy.
        const char* v = std::getenv(std::string(name).c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    s.user_home = [] { return base::user_home(); };
    s.download_dir = []() -> std::optional<std::string> {
        // GLib reads user-dirs.dirs once per process and keeps the answer.
        const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        return dir ? std::optional<std::string>(dir) : std::nullopt;
    };
    return s;
}

Folders system_folders() {
    return resolve_folders(system_sources());
}

}  // namespace shell
