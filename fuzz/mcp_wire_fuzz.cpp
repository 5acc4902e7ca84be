// Agent socket lines from either side: both readers take any bytes, and every record they read is
// written back to a line that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mcp/wire.h"

namespace {

#define CHECK(cond) do { if (!(cond)) std::abort(); } while (0)

using namespace mcp::wire;

template <class Line, class Read>
void round_trip(const Line& rec, Read read) {
    const std::string text = write(rec);
    const auto again = read(text);
    CHECK(std::holds_alternative<Line>(again));
    CHECK(std::get<Line>(again) == rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const BridgeLine b = from_bridge(line);
    if (const auto* call = std::get_if<CallLine>(&b)) round_trip(*call, from_bridge);
    if (const auto* cancel = std::get_if<Cancel>(&b)) {
        const auto again = from_bridge(cancel_line(cancel->id));
        CHECK(std::holds_alternative<Cancel>(again) && std::get<Cancel>(again).id == cancel->id);
    }
    const AppLine a = from_app(line);
    if (const auto* hello = std::get_if<Hello>(&a)) round_trip(*hello, from_app);
    if (const auto* result = std::get_if<ResultLine>(&a)) round_trip(*result, from_app);
    if (const auto* progress = std::get_if<ProgressLine>(&a)) round_trip(*progress, from_app);
    return 0;
}
