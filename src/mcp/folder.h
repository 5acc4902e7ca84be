#pragma once
// Owner-only folders for the agent side's files.
#include <filesystem>
#include <system_error>

namespace mcp {

// Creates `folder` with every missing parent (parents as the umask allows), then restricts `folder`
// itself to its owner (0700). Returns the first failure.
std::error_code make_private_folder(const std::filesystem::path& folder);

}  // namespace mcp
