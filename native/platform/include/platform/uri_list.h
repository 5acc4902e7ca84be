#pragma once
// File lists as desktop clipboards and drags carry them: "text/uri-list" (one URI a line, "#"
// lines are comments) and "x-special/gnome-copied-files" ("copy" or "cut", then one URI a line).
// Only local file URIs count.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The local path of a "file:" URI (no host, or "localhost"), percent-decoded; nothing for other
// URIs, relative or empty paths, and paths holding a zero byte.
std::optional<std::string> file_uri_path(std::string_view uri);
// The paths of a URI list's local file URIs, in order.
std::vector<std::string> uri_list_paths(std::string_view text);
// The same for a copied-files list; nothing when its first line is not "copy" or "cut".
std::vector<std::string> copied_files_paths(std::string_view text);

// "file://" and the absolute path with every byte outside the unreserved set and "/" encoded.
std::string file_uri(std::string_view path);
// The lists the other way: lines ending in CR LF; "copy" first for the copied-files form.
std::string uri_list(const std::vector<std::string>& paths);
std::string copied_files(const std::vector<std::string>& paths);

}  // namespace platform
