#pragma once
// Removal of the one guest folder an assistance owns, never through a symbolic link: every step
// works on descriptors opened without following links, so a link swapped in between two steps is
// refused or removed as a link, never followed.
#include <optional>
#include <string>
#include <string_view>

namespace engine::assistance::owned_directory {

// A local name: exactly 64 digits or lower-case letters a to f.
bool valid_local_name(std::string_view name);

// Removes {root}/{local_name} with everything inside it. folder must be that path. A missing root
// or folder counts as removed; a root or folder that is a link or a file, a name or folder out of
// rule, or any error on the way answers "assistance-key-cleanup-failed".
[[nodiscard]] std::optional<std::string> remove(const std::string& root, const std::string& folder,
                                                std::string_view local_name);

// Makes {root}/{local_name} owner-only (0700) from the start, the root and its parents too when
// missing (owner-only as well). Sets folder to its path; "assistance-key-cleanup-failed" for a
// root or folder that is a link or a file, a folder that already exists, or any error.
[[nodiscard]] std::optional<std::string> create(const std::string& root, std::string_view local_name,
                                                std::string& folder);

}  // namespace engine::assistance::owned_directory
