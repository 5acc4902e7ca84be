// Still-tile blobs: decoded on their own queue, applied on the decode queue, where the tile marks
// of the video decide which tiles are still current.
#include <new>

#include "zv_context.h"

namespace desk {
namespace {

constexpr int kBlobLogs = 3;

void apply_tiles(zv* v, const TakenTiles& tiles, size_t blob_length) {
    PictureState& s = v->pic;
    const int applied = s.still.apply(tiles);
    ++s.blobs;
    if (s.blobs <= kBlobLogs)
        zn_log("view", "still tiles without loss: %d of %zu taken, %zu bytes (frame %u)", applied,
               tiles.indexes.size(), blob_length, tiles.frame);
    s.tiles_applied += uint32_t(applied);
    s.blob_bytes += blob_length;
    if (applied == 0) return;
    ++v->pictures_shown;
    v->last_picture_us = zv_now_us(v);
    zv_present(v, true);
}

}  // namespace

void zv_queue_still_blob(zv* v, const uint8_t* data, size_t length) {
    std::vector<uint8_t> blob;
    try {
        blob.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        return;
    }
    v->still_q->post([v, blob = std::move(blob)] {
        auto tiles = std::make_shared<TakenTiles>();
        if (!decode_still_blob(blob, tiles.get())) return;
        v->decode_q->post([v, tiles, length = blob.size()] { apply_tiles(v, *tiles, length); });
    });
}

}  // namespace desk
