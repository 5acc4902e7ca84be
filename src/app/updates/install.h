#pragma once
// Putting a verified archive in place: the layout ROOT/versions/VERSION with ROOT/current a
// relative link to the running version.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace updates {

inline constexpr std::string_view kProgram = "bin/brellix-desktop";

// Unpacks the gzip-compressed tar `archive` into a new folder beside the versions, then renames it
// to versions/`version` and points `root`/current at it. Only regular files and folders are
// allowed (set-id and sticky bits dropped), no entry may leave the folder, and bin/brellix-desktop
// must be there. On any failure nothing changes under `root`: the new folder is removed and
// current still names the old version. An error text, or nothing on success.
std::optional<std::string> install_archive(const std::string& root, const std::string& version,
                                           std::span<const uint8_t> archive);

}  // namespace updates
