#pragma once
// Where the file place and the file manager's extension meet: the place's private folder in the
// user's runtime folder with the socket "s" and the extension's mount "m", and the folder that
// fetched files go to in the application's cache folder (the runtime folder is a small memory
// file system). The application and the extension both take their paths from here.
#include <optional>
#include <string>
#include <vector>

namespace desk::place {

inline constexpr const char* kPlaceFolder = "app.halvane.desktop.place";
inline constexpr const char* kExtensionProgram = "halvane-files-extension";

struct PlacePaths {
    std::string folder;   // {runtime}/app.halvane.desktop.place
    std::string socket;   // {folder}/s
    std::string mount;    // {folder}/m
    std::string fetched;  // {cache}/place/f
};

// The paths for a runtime folder and the application's cache folder ({XDG cache}/app.halvane.desktop).
PlacePaths place_paths(const std::string& runtime, const std::string& cache);
// The same with this user's runtime folder; nothing without one.
std::optional<PlacePaths> place_paths(const std::string& cache);

// The names that one folder's items show under, in the items' order: a name that is empty, not
// UTF-8, holds "/", or is "." or ".." shows as "_"; a name already taken in the folder shows as
// "name (2)", "name (3)" and so on. The place's paste paths and the extension's tree both come
// from here, so that a path handed to the clipboard names the item the extension shows there.
std::vector<std::string> shown_names(const std::vector<std::string>& names);

}  // namespace desk::place
