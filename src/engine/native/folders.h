#pragma once
// The engine's state folders under the application's data folder.
#include <string>
#include <string_view>

#include "app/shell/folders.h"
#include "engine/native/result.h"

namespace engine {

// Creates the folder and every missing parent, each new one owner-only (0700); folders that
// already exist are left as they are. The error text of the first step that fails.
Result<std::string> make_folders(const std::string& path);

// {data folder}/engine/{name}, created when missing. name is one of the binding's own names
// ("host", "viewer", ...), never outside input. Fails with the data folder's resolution error or
// the I/O error of the creation.
Result<std::string> state_dir(const shell::Folders& folders, std::string_view name);

}  // namespace engine
