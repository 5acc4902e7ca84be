// Element-tree texts from a host: a tree is parsed whole or not at all, and its listing has one
// line and one object per element whatever the names, values and boxes hold.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/act/element_tree.h"
#include "mcp/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Four bytes of screenshot size first, so that box scaling sees every width and height.
    if (size < 4) return 0;
    const uint32_t sw = uint32_t(data[0]) << 8 | data[1];
    const uint32_t sh = uint32_t(data[2]) << 24 | uint32_t(data[3]) << 16;
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    const auto tree = mcp::act::inspect::Tree::parse(text);
    if (!tree) return 0;
    for (const bool with_box : {false, true}) {
        const auto l = mcp::act::inspect::listing(*tree, with_box, sw, sh);
        if (l.elements.size() != tree->elements.size()) std::abort();
        std::size_t lines = 0;
        for (const char c : l.text) lines += c == '\n';
        if (lines != tree->elements.size()) std::abort();
        for (const auto& e : l.elements) {
            if (e.contains("box") != with_box) std::abort();
            (void)mcp::dump(e);
        }
    }
    (void)mcp::act::inspect::cut_words(tree->cuts);
    return 0;
}
