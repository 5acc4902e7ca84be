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
    if (grid_.width == w && grid_.height == h && grid_.count() > 0) return;
    const TileGrid g = TileGrid::of(w, h);
    try {
        still_.assign(size_t(w) * size_t(h) * 4, 0);
        const size_t n = size_t(g.count());
        changed_at_.assign(n, 0);
        still_frame_.assign(n, 0);
        held_.assign(n, 0);
    } catch (const std::bad_alloc&) {
        clear();
        return;
    }
    grid_ = g;
    held_count_ = 0;
    base_ = last_ = frame;
}

void StillState::reset_tiles(uint32_t frame) {
    std::fill(held_.begin(), held_.end(), 0);
    std::fill(changed_at_.begin(), changed_at_.end(), frame);
    held_count_ = 0;
    base_ = frame;
}

bool StillState::on_frame(uint32_t frame, const std::vector<uint16_t>* changed) {
    const bool in_order = last_ == 0 || frame == last_ + 1;
    if (frame > last_) last_ = frame;
    const bool everything =
        changed != nullptr && changed->size() == 1 && (*changed)[0] == kEveryTile;
    if (in_order && !everything) {
        if (changed == nullptr) return false;
        for (const uint16_t i : *changed) {
            if (i >= changed_at_.size()) continue;
            changed_at_[i] = std::max(changed_at_[i], frame);
            if (held_[i] != 0 && still_frame_[i] < frame) {
                held_[i] = 0;
                --held_count_;
            }
        }
        return false;
    }
    reset_tiles(frame);
    return !in_order;
}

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
        if (i >= grid_.count() || k >= t.pixels.size() ||
            t.pixels[k].size() != size_t(grid_.tile_w(i)) * size_t(grid_.tile_h(i)) * 4)
            continue;
        const size_t u = size_t(i);
        if (t.frame < base_ || t.frame < changed_at_[u]) continue;  // stale
        if (held_[u] != 0 && still_frame_[u] > t.frame) continue;   // a newer one is there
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

}  // namespace desk
