#pragma once
// Whole-file replacement that a crash cannot tear.
#include <string>
#include <string_view>

namespace base {

// What a replacement keeps of the file it replaces.
enum class Keep {
    // The program's own stores: the result is owner-only (0600) whatever the old file's bits,
    // and a symbolic link at path is replaced by the file.
    nothing,
    // A file the user chose: an existing file keeps its permission bits (without set-id and
    // sticky bits), a new one is 0600; when path is a symbolic link, the file it leads to is
    // replaced and the link stays.
    mode_and_links,
};

// Replaces path with contents: a unique temporary file beside it (owner-only while written),
// fsynced, renamed over path, then the folder fsynced. Afterwards the file holds either the old
// or the new contents, never a mix. On failure the old file is untouched, the temporary is
// removed and error (if given) gets a short reason.
[[nodiscard]] bool write_file_atomic(const std::string& path, std::string_view contents,
                                     std::string* error, Keep keep = Keep::nothing);

// Creates path with contents, never replacing a file that exists: the same unique temporary file,
// linked to path instead of renamed over it. False when path exists (*exists set) or a step
// fails; no temporary file is left either way.
[[nodiscard]] bool write_file_new(const std::string& path, std::string_view contents,
                                  std::string* error, bool* exists);

}  // namespace base
