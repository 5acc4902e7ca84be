#pragma once
// The installer's environment for this process: home, configuration folder, program path, agent
// kit and the places a client's tool is looked for.
#include <string>

#include "mcp/install/install.h"

namespace mcp {

// The environment, or the error text when the home folder or this program's path is unknown.
install::Outcome<install::Env> install_env();
// Only what clients are to start, for the snippet: no home, no password database, no shell.
install::Outcome<install::fs::path> install_bin();

namespace install {
// What clients start for the running file `exe`: the path through the updater's "current" link
// when that names the same file, so the entry survives updates; an error when the file was
// replaced under the running program.
Outcome<fs::path> host_bridge(const std::string& exe);
// The environment for a given home and program path (tests build their own).
Env env_for(const fs::path& home, const fs::path& config, const fs::path& bin);
}  // namespace install

}  // namespace mcp
