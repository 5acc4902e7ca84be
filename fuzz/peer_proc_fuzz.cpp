// The proc file system's stat and cmdline texts of other processes: any command name (brackets,
// blanks, line feeds, bad UTF-8) leaves the fields after it intact, and cmdline splitting keeps
// every non-empty string whole and in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mcp/peer/linux.h"
#include "mcp/utf8.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

using mcp::peer::platform::parse_stat;
using mcp::peer::platform::split_args;

void stat_round_trip(std::string_view data) {
    if (data.size() < 12) return;
    int32_t ppid = 0;
    uint64_t start = 0;
    std::memcpy(&ppid, data.data(), 4);
    std::memcpy(&start, data.data() + 4, 8);
    if (ppid < 0) ppid = -(ppid + 1);
    const std::string comm(data.substr(12));
    const std::string line = "4242 (" + comm + ") S " + std::to_string(ppid) +
                             " 1 1 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start) +
                             " 1000 100 18446744073709551615 0 0 0\n";
    const auto got = parse_stat(line);
    CHECK(got && got->ppid == ppid && got->start == start);
}

void split_keeps_pieces(std::string_view data) {
    const auto args = split_args(data);
    std::string joined;
    for (const auto& a : args) {
        CHECK(!a.empty());
        CHECK(mcp::valid_utf8(a));
        CHECK(a.find('\0') == std::string::npos);
        joined += a;
        joined += '\0';
    }
    if (!mcp::valid_utf8(data)) return;
    std::string expect;
    std::size_t begin = 0;
    while (begin <= data.size()) {
        const auto end = std::min(data.find('\0', begin), data.size());
        if (end > begin) expect.append(data.substr(begin, end - begin)).push_back('\0');
        begin = end + 1;
    }
    CHECK(joined == expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto st = parse_stat(text)) CHECK(st->ppid >= 0);
    stat_round_trip(text);
    split_keeps_pieces(text);
    return 0;
}
