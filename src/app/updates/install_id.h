#pragma once
// The random install id each update check carries, kept in "install-id" in the data folder.
#include <string>

#include "engine/native/result.h"

namespace updates {

// The id in `data_dir`/install-id when it holds 32 hexadecimal characters (blanks around them
// allowed, either case); otherwise a new lower-case id from the system's random source, written
// there (the folder made first). An error text when the folder or the file cannot be written.
engine::Result<std::string> install_id(const std::string& data_dir);

}  // namespace updates
