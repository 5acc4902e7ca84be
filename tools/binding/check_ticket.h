#pragma once
// halvane-binding check-ticket: the host's check of a host ticket read from standard input.
#include <string>
#include <vector>

namespace tool {

// args are the words after "check-ticket". Prints "identified NAME AGE 0|1", "unknown-key" or
// "invalid"; answers the exit status (2 for bad arguments).
int check_ticket(const std::vector<std::string>& args);

}  // namespace tool
