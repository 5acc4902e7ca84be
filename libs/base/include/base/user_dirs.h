#pragma once
// This user's private folders. The runtime folder is asked of the system, not of the environment,
// so that programs started from different environments (AI clients and file managers pass almost
// none) agree on it.
#include <optional>
#include <string>

namespace base {

// The user's private runtime folder: /run/user/UID when it is a folder of this user with mode
// 0700, else {home}/.halvane-runtime (made 0700 when missing; refused unless it is then a 0700
// folder of this user). The home folder comes from the user database. Nothing when neither is
// usable. XDG_RUNTIME_DIR is not followed: it is either that same folder or not to be trusted.
std::optional<std::string> runtime_dir();

// A folder of this user alone: made with mode 0700 (its parents too) when missing; true when it
// then is a real folder (not a link) owned by this user that nobody else may enter.
bool private_dir(const std::string& path);

// The home folder of the user database, when it is an absolute path.
std::optional<std::string> user_home();

}  // namespace base
