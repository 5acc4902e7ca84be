// The clipboard word of a text.
#include "mcp/engine/agent_engine.h"

#include <fmt/format.h>

namespace mcp::engine {

std::string text_word(std::string_view text) {
    uint32_t hash = 0x811c9dc5u;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return fmt::format("text {:08x}", hash);
}

}  // namespace mcp::engine
