#pragma once
// The machine's load average (1, 5 and 15 minutes), printed beside a benchmark's figures.
#include <fstream>
#include <string>

namespace bench {

inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace bench
