#pragma once
// The application's per-user folders: data, log, cache and Downloads. Data, log and cache follow
// the XDG base-directory rules and are named after the application id; Downloads is the folder
// the desktop names for downloads.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// One resolved folder: its path, or the reason it could not be resolved (never both).
struct Folder {
    std::string path;
    std::string error;
    bool ok() const { return error.empty(); }
    static Folder at(std::string path) { return {std::move(path), {}}; }
    static Folder failed(std::string error) { return {{}, std::move(error)}; }
};

struct Folders {
    Folder data;       // $XDG_DATA_HOME/app.halvane.desktop
    Folder log;        // $XDG_STATE_HOME/app.halvane.desktop
    Folder cache;      // $XDG_CACHE_HOME/app.halvane.desktop
    Folder downloads;  // the desktop's Downloads folder, else ~/Downloads
};

// What the resolution reads, so that tests can give it.
struct FolderSources {
    // An environment variable's value, or none when unset.
    std::function<std::optional<std::string>(std::string_view name)> env;
    // The home folder of the user database, asked only when $HOME is not an absolute path.
    std::function<std::optional<std::string>()> user_home;
    // The Downloads folder the desktop configured (user-dirs), or none.
    std::function<std::optional<std::string>()> download_dir;
};

// Nothing is created. An XDG variable that is unset, empty or not an absolute path is ignored, as
// the XDG rules say, and its default under the home folder is used. Without a home folder each
// folder that needs it fails with "the home folder is unknown".
Folders resolve_folders(const FolderSources& sources);

// The process environment, the user database and GLib's user-dirs reading.
FolderSources system_sources();
Folders system_folders();

}  // namespace shell
