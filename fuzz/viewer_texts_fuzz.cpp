// The host's pointer blobs and the names in its file offers, as the viewer turns them into event
// texts: a blob is taken only when it keeps the format's rules, and every text made from peer
// bytes (offers in all their shapes, saves' paths, the "cursor" event) is valid JSON or the
// fixed cursor form.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/cursor_blob.h"
#include "desk/viewer_json.h"
#include "fuzz_support.h"

namespace {

void check_cursor(const uint8_t* data, size_t size) {
    const auto c = desk::parse_cursor_blob(data, size);
    if (!c) return;
    CHECK(size >= 8);
    const int w = data[0] | data[1] << 8, h = data[2] | data[3] << 8;
    CHECK(w <= desk::kCursorMaxSide && h <= desk::kCursorMaxSide);
    if (c->hidden) {
        CHECK(w == 0 || h == 0);
        return;
    }
    CHECK(size == 8 + size_t(w) * size_t(h) * 4);
    CHECK(c->image.hot_x < w && c->image.hot_y < h);
    if (size < 8 + 64 * 4) {  // keep the PNG encoder's share of the run small
        const auto text = desk::cursor_event_text(*c);
        CHECK(text && text->find(" data:image/png;base64,") != std::string::npos);
    }
}

// The input split at NUL bytes: names (kinds and sizes from the first bytes of each).
void check_offer(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            names.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    names.push_back(current);
    std::vector<zn_fx_offer_thing> things;
    for (const std::string& n : names)
        things.push_back({n.empty() ? 0u : uint32_t(uint8_t(n[0]) % 4), n.size() * 977, n.c_str()});
    const zn_fx_offer_info offer{7, 1, 0, 0, nullptr, uint32_t(things.size()), things.data()};
    if (const auto text = desk::offer_json(offer, "drag")) CHECK(nlohmann::json::accept(*text));
    const std::string save = desk::save_json(-3, 1, 2, -6, "drag", names[0].c_str());
    CHECK(nlohmann::json::accept(save));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_cursor(data, size);
    check_offer(data, size);
    return 0;
}
