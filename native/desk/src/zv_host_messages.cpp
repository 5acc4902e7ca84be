// What the host sends besides video: controls, clipboard texts, file offers, blobs and sound.
// The viewer keeps the wallpaper and the still tiles here; the rest belongs to parts that are
// not built yet, and reaches the application's event callback as it is.
#include <cstring>
#include <string_view>

#include "zv_context.h"

namespace desk {
namespace {

constexpr int kBlobWallpaper = 2;
constexpr int kBlobStillTiles = 4;

}  // namespace

void zv_on_control(void* user, const char* name, const char* value) {
    auto* v = static_cast<zv*>(user);
    if (name == nullptr || value == nullptr) return;
    if (std::string_view(name) == "colours" && std::string_view(value) == "bt601")
        v->decode_q->post([v] { vtd_bt601(v->decoder); });
    if (v->config.event_cb != nullptr) v->config.event_cb(v->config.user, name, value);
}

void zv_on_clip(void*, const char*) {}

void zv_on_fx_offer(void*, const zn_fx_offer_info*) {}

void zv_on_fx_sent(void*, uint32_t, uint64_t, uint64_t) {}

void zv_on_blob(void* user, int kind, const uint8_t* data, size_t length) {
    auto* v = static_cast<zv*>(user);
    if (kind == kBlobWallpaper && length > 0) {
        {
            std::lock_guard lock(v->blob_mu);
            v->wallpaper.assign(data, data + length);
        }
        zn_log("view", "the other computer's desktop picture came (%zu bytes)", length);
    } else if (kind == kBlobStillTiles) {
        zv_queue_still_blob(v, data, length);
    }
}

void zv_on_audio(void* user, const uint8_t* data, int length, uint32_t seq, int64_t) {
    auto* v = static_cast<zv*>(user);
    if (length > 0) v->sound->put(seq, zv_now_us(v), data, size_t(length));
}

}  // namespace desk
