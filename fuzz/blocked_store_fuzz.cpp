// The block list store's reader. Invariants: what reads is written in a form that reads back
// equal and readable; at most 1024 blocks with distinct keys and decodable viewer keys.
#include <cstdint>
#include <set>
#include <string_view>

#include "engine/blocked.h"
#include "engine/pairs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using engine::blocked::Blocks;
    const auto read = Blocks::read(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto& blocks = read.blocks;
    CHECK(read.readable || blocks.entries().empty());
    CHECK(blocks.entries().size() <= engine::blocked::kMaxBlocks);
    std::set<std::string> keys;
    for (const auto& b : blocks.entries()) {
        CHECK(keys.insert(b.key).second);
        CHECK(engine::pairs::secret_of(b.viewer_pk).has_value());
        if (!b.key.empty()) CHECK(blocks.refuses(b.key, std::nullopt));
        if (b.account) CHECK(blocks.refuses("", b.account));
    }
    const auto again = Blocks::read(blocks.to_text());
    CHECK(again.readable);
    CHECK(again.blocks == blocks);
    return 0;
}
