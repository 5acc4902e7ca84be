#pragma once
// Replacing the running program with the installed one.
#include <string>

namespace updates {

// Marks every descriptor above 2 close-on-exec (an inherited one would keep the single-instance
// lock, and the new program would hand over to this one and end), then runs `program` without
// arguments in place of this process. Returns only on failure, with its text.
std::string restart(const std::string& program);

}  // namespace updates
