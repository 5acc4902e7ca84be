// The record of a copied path: folder, or file with its size.
#include <sys/stat.h>

#include "platform/clipboard.h"

namespace platform {

std::optional<ClipFile> clip_file_at(const std::string& path) {
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    const bool folder = S_ISDIR(st.st_mode);
    return ClipFile{path, folder, folder ? 0 : static_cast<uint64_t>(st.st_size)};
}

}  // namespace platform
