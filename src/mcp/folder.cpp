/*
 * Creates a folder path, then sets the last folder's mode explicitly, so one that already existed
 * is narrowed too.
 */
#include "mcp/folder.h"

#include <sys/stat.h>

#include <cerrno>

namespace mcp {

std::error_code make_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec;
    if (::chmod(folder.c_str(), 0700) != 0) return {errno, std::generic_category()};
    return {};
}

}  // namespace mcp
