#pragma once
// The program: the agent bridge when the arguments are its own, else the desktop application.
#include <string>
#include <vector>

namespace app {

// `args` with the program path first; the process status.
int run(const std::vector<std::string>& args);

}  // namespace app
