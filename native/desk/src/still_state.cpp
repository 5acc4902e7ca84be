// The still-tile state: which tiles hold a still tile, and the rules that keep a stale one off
// the screen.
#include "still_state.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace desk {

void StillState::clear() {
    *this = StillState{};
}

void StillState::on_picture(int w, int h, uint32_t frame) {
    // The same size keeps all the state; only a new size, or an empty grid, sets it up afresh.
    if (grid_.width == w && grid_.height == h && grid_.count() > 0) return;
    const TileGrid g = TileGrid::of(w, h);
    try {
        still_.assign(size_t(w) * size_t(h) * 4, 0);
        const size_t n = size_t(g.count());
        changed_at_.assign(n, 0);
        still_frame_.assign(n, 0);
        held_.assign(n, 0);
    } catch (const std::bad_alloc&) {
        // Some of the arrays may already have the new size, so everything is dropped together.
        // With no pixels held, apply then takes nothing.
        clear();
        return;
    }
    grid_ = g;
    held_count_ = 0;
    // Tiles taken before this frame belong to the earlier picture, and apply refuses them.
    base_ = last_ = frame;
}

void StillState::reset_tiles(uint32_t frame) {
    std::fill(held_.begin(), held_.end(), 0);
    std::fill(changed_at_.begin(), changed_at_.end(), frame);
    held_count_ = 0;
    base_ = frame;
}

bool StillState::on_frame(uint32_t frame, const std::vector<uint16_t>* changed) {
    // Zero means no frame has been seen yet, so the first one counts as in order whatever its
    // number.
    const bool in_order = last_ == 0 || frame == last_ + 1;
    if (frame > last_) last_ = frame;
    const bool everything =
        changed != nullptr && changed->size() == 1 && (*changed)[0] == kEveryTile;
    if (in_order && !everything) {
        // Without a list of changes, an in-order frame leaves the held tiles as they are.
        if (changed == nullptr) return false;
        for (const uint16_t i : *changed) {
            if (i >= changed_at_.size()) continue;
            changed_at_[i] = std::max(changed_at_[i], frame);
            // A tile taken at the changing frame or later already has the change. One from frame
            // 12 survives a change in 12 and is dropped by one in 13.
            if (held_[i] != 0 && still_frame_[i] < frame) {
                held_[i] = 0;
                --held_count_;
            }
        }
        return false;
    }
    // After a gap, say 5 then 7, the changes of frame 6 are unknown, so no held tile can be kept.
    // The result is true only for such a break in order, not for a full change that came in order.
    reset_tiles(frame);
    return !in_order;
}

// The source rows are packed without padding, while the target rows have the whole picture's
// stride. Edge tiles can be smaller, so the grid gives each tile's size.
void StillState::copy_tile(int index, const std::vector<uint8_t>& pixels) {
    const int x = grid_.tile_x(index), y = grid_.tile_y(index);
    const size_t row = size_t(grid_.tile_w(index)) * 4, stride = size_t(grid_.width) * 4;
    for (int r = 0; r < grid_.tile_h(index); ++r)
        std::memcpy(&still_[(size_t(y + r)) * stride + size_t(x) * 4], &pixels[size_t(r) * row],
                    row);
}

int StillState::apply(const TakenTiles& t) {
    if (still_.empty() || grid_.width != t.width || grid_.height != t.height) return 0;
    int applied = 0;
    for (size_t k = 0; k < t.indexes.size(); ++k) {
        const int i = t.indexes[k];
        // The exact size is required because copy_tile reads a full tile without checks of its
        // own. A bad tile is skipped and the others still apply.
        if (i >= grid_.count() || k >= t.pixels.size() ||
            t.pixels[k].size() != size_t(grid_.tile_w(i)) * size_t(grid_.tile_h(i)) * 4)
            continue;
        const size_t u = size_t(i);
        // Equal frames pass: for a tile last changed in frame 12, one taken at 12 is current and
        // one from 11 is stale.
        if (t.frame < base_ || t.frame < changed_at_[u]) continue;  // stale
        if (held_[u] != 0 && still_frame_[u] > t.frame) continue;   // a newer one is there
        // Only a tile not yet held raises the count; replacing an older one leaves it alone.
        if (held_[u] == 0) ++held_count_;
        held_[u] = 1;
        still_frame_[u] = t.frame;
        copy_tile(i, t.pixels[k]);
        ++applied;
    }
    return applied;
}

bool StillState::can_paste(int w, int h) const {
    return held_count_ > 0 && !still_.empty() && grid_.width == w && grid_.height == h;
}

// Call only when can_paste is true for the target's size: the copies follow the grid and check no
// bounds of `dst`.
void StillState::paste(uint8_t* dst, size_t stride) const {
    const size_t still_stride = size_t(grid_.width) * 4;
    for (int i = 0; i < grid_.count(); ++i) {
        if (held_[size_t(i)] == 0) continue;
        const int x = grid_.tile_x(i), y = grid_.tile_y(i);
        const size_t row = size_t(grid_.tile_w(i)) * 4;
        for (int r = 0; r < grid_.tile_h(i); ++r) {
            const size_t off = size_t(x) * 4;
            std::memcpy(dst + size_t(y + r) * stride + off,
                        &still_[size_t(y + r) * still_stride + off], row);
        }
    }
}

// Gives the part of the picture inside `r`, with held tiles in place, and copies only when both
// kinds meet there. The result points into `p`, this object or `scratch`, so it is good only while
// that memory stays unchanged.
BgrxPicture StillState::shown(const BgrxPicture& p, const FitRect& r,
                              std::vector<uint8_t>& scratch) const {
    const BgrxPicture picture{p.data + size_t(r.y) * p.stride + size_t(r.x) * 4, r.w, r.h,
                              p.stride};
    if (!can_paste(p.width, p.height)) return picture;
    const size_t still_stride = size_t(grid_.width) * 4;
    const BgrxPicture still{&still_[size_t(r.y) * still_stride + size_t(r.x) * 4], r.w, r.h,
                            still_stride};
    // The last pixel inside decides the last tile. Were the side 64, x = 64 and w = 64 would give
    // column 1 alone, not its neighbour.
    const int c0 = r.x / kTileSide, c1 = (r.x + r.w - 1) / kTileSide;
    const int r0 = r.y / kTileSide, r1 = (r.y + r.h - 1) / kTileSide;
    int held = 0;
    for (int row = r0; row <= r1; ++row)
        for (int c = c0; c <= c1; ++c) held += holds(row * grid_.cols + c) ? 1 : 0;
    if (held == 0) return picture;
    // All the tiles touched are held, so the still pixels serve directly.
    if (held == (r1 - r0 + 1) * (c1 - c0 + 1)) return still;
    const size_t line = size_t(r.w) * 4;
    scratch.resize(line * size_t(r.h));
    for (int i = 0; i < r.h; ++i) {
        const int row = (r.y + i) / kTileSide;
        for (int c = c0; c <= c1; ++c) {
            // Each tile's span is cut to the rectangle and counted from its left edge. Were the
            // side 64, x = 100 and w = 100 would give the spans 0 to 28, 28 to 92 and 92 to 100,
            // which fill the row without gaps.
            const int from = std::max(r.x, c * kTileSide) - r.x;
            const int to = std::min(r.x + r.w, (c + 1) * kTileSide) - r.x;
            const BgrxPicture& source = holds(row * grid_.cols + c) ? still : picture;
            std::memcpy(&scratch[size_t(i) * line + size_t(from) * 4],
                        source.data + size_t(i) * source.stride + size_t(from) * 4,
                        size_t(to - from) * 4);
        }
    }
    return {scratch.data(), r.w, r.h, line};
}

}  // namespace desk
