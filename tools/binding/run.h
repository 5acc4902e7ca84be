#pragma once
// `halvane-binding run --data DIR [--sign-up MAILFILE]`: the binding as the application
// assembles it, one JSON command a line on standard input.
#include <string>
#include <vector>

namespace tool {

// The exit status; 2 for bad arguments.
int run(const std::vector<std::string>& args);

}  // namespace tool
