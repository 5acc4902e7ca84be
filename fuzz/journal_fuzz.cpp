// The journal's read-back on any bytes: every value it returns comes from one line, each value
// journaled as arguments comes back as one line with the same arguments, and masking keeps keys.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/journal.h"

#define CHECK(cond)                \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

using nlohmann::json;

void journal_again(const json& v) {
    const json masked = mcp::journal::mask("type", v, false);
    if (v.is_object()) {
        CHECK(masked.size() == v.size());
        for (const auto& [key, value] : v.items()) CHECK(masked.contains(key));
    } else {
        CHECK(masked == v);
    }
    mcp::journal::Entry e{"t", "c\n", "é", "s", "type", "sum", masked, "ok", 7};
    const std::string line = mcp::journal::line_of(e);
    CHECK(line.find('\n') == std::string::npos);
    const auto back = mcp::journal::values_of(line + "\n");
    CHECK(back.size() == 1 && back[0].is_object());
    CHECK(back[0]["args"].dump() == masked.dump());
    CHECK(back[0]["client"] == "c\n" && back[0]["ms"] == 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto values = mcp::journal::values_of(text);
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    CHECK(values.size() <= lines + 1);
    for (const auto& v : values) journal_again(v);
    return 0;
}
