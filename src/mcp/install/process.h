#pragma once
// Running a helper program with a time limit: its own process group, standard input empty, both
// outputs read as they fill (the first 64 KiB of each kept), and on the limit the whole group
// killed and reaped, so a tool that starts children leaves none behind.
#include <chrono>
#include <string>
#include <vector>

namespace mcp::install {

struct Ran {
    std::string start_error;  // the system's text when it could not start; empty otherwise
    bool timed_out = false;
    bool succeeded = false;  // ended by itself with exit code 0
    std::string out;
    std::string err;
};

Ran run_process(const std::string& program, const std::vector<std::string>& args,
                std::chrono::milliseconds limit);

}  // namespace mcp::install
