// Splitting socket bytes into lines, fed in chunks whose sizes the input picks: the lines and the
// last piece put back together with line feeds give the input again, and a dropped carriage return
// only ever stood just before a line feed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/lines.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

std::string rejoin(std::string_view bytes, std::size_t chunk, bool drop_cr) {
    mcp::LineBuffer buf(drop_cr);
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        buf.append(bytes.substr(at, chunk));
        while (auto line = buf.take()) {
            CHECK(line->find('\n') == std::string::npos);
            out += *line;
            out += drop_cr ? "\r\n" : "\n";
        }
    }
    if (auto last = buf.rest()) out += *last;
    CHECK(!buf.rest());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    CHECK(rejoin(bytes, chunk, false) == bytes);
    // With dropping, put every line back with "\r\n": equal to the input once every bare "\n"
    // of the input is also written "\r\n".
    std::string want;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) want += '\r';
        want += bytes[i];
    }
    CHECK(rejoin(bytes, chunk, true) == want);
    return 0;
}
