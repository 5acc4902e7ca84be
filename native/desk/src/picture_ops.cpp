// Pasting, box scaling and surface pools of the picture pipeline.
#include "desk/picture_ops.h"

#include <libyuv/scale_argb.h>

#include <cstring>
#include <new>

namespace desk {

// The loop runs over the size of src alone, so dst must already hold at least that many rows and
// bytes per row. Rows are copied singly because the strides may differ.
void copy_picture(const platform::Picture& src, platform::Picture& dst) {
    const size_t row = size_t(src.width) * 4;
    for (int y = 0; y < src.height; ++y)
        std::memcpy(dst.bgra.data() + size_t(y) * size_t(dst.stride),
                    src.bgra.data() + size_t(y) * size_t(src.stride), row);
    dst.matrix = src.matrix;
    dst.full_range = src.full_range;
}

bool scale_box(const platform::Picture& src, platform::Picture& dst) {
    if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0 ||
        src.bgra.size() < size_t(src.stride) * size_t(src.height) ||
        dst.bgra.size() < size_t(dst.stride) * size_t(dst.height))
        return false;
    if (libyuv::ARGBScale(src.bgra.data(), src.stride, src.width, src.height, dst.bgra.data(),
                          dst.stride, dst.width, dst.height, libyuv::kFilterBox) != 0)
        return false;
    dst.matrix = src.matrix;
    dst.full_range = src.full_range;
    return true;
}

namespace {

std::shared_ptr<platform::Picture> lease(const std::shared_ptr<platform::Picture>& picture,
                                         const std::shared_ptr<std::atomic<bool>>& leased) {
    leased->store(true, std::memory_order_relaxed);
    // The deleter frees no pixels: it only marks the slot free. Its captured keep holds the
    // picture alive even if the pool drops the slot's own reference meanwhile.
    return std::shared_ptr<platform::Picture>(picture.get(),
                                              [keep = picture, leased](platform::Picture*) {
                                                  leased->store(false, std::memory_order_release);
                                              });
}

}  // namespace

std::shared_ptr<platform::Picture> SurfacePool::take(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    for (auto& slot : slots_) {
        // Pairs with the release store in the deleter, so the last user's accesses are finished
        // before the picture is handed out again.
        if (slot.leased->load(std::memory_order_acquire)) continue;
        if (slot.picture && slot.picture->width == w && slot.picture->height == h)
            return lease(slot.picture, slot.leased);
        // A free slot of another size gives up its old pixels before the new ones are allocated,
        // so both never exist at once through the pool.
        slot.picture.reset();
        try {
            auto p = std::make_shared<platform::Picture>();
            p->width = w;
            p->height = h;
            p->stride = w * 4;
            p->bgra.resize(size_t(w) * size_t(h) * 4);
            slot.picture = std::move(p);
            return lease(slot.picture, slot.leased);
        } catch (const std::bad_alloc&) {
            // The slot stays empty and the next one is tried; it may already hold a picture of the
            // right size.
            continue;
        }
    }
    return nullptr;
}

void SurfacePool::clear() {
    // Leased pictures survive this, and their slots stay taken until the lease ends.
    for (auto& slot : slots_) slot.picture.reset();
}

size_t SurfacePool::in_use() const {
    size_t n = 0;
    for (const auto& slot : slots_) n += slot.leased->load(std::memory_order_acquire) ? 1 : 0;
    return n;
}

}  // namespace desk
