#pragma once
// The picture pipeline's steps on BGRA pictures: pasting, scaling with a box filter, smoothing
// with a 3 x 3 kernel, and pools of three reusable surfaces.
#include <array>
#include <atomic>
#include <memory>

#include "platform/video_codec.h"

namespace desk {

// dst gets src's pixels and colours; both have the same size.
void copy_picture(const platform::Picture& src, platform::Picture& dst);

// src scaled into dst's size with a box filter (libyuv). False when a side is 0 or the pixels
// are missing.
bool scale_box(const platform::Picture& src, platform::Picture& dst);

// The smoothing kernel of weight w (0, 4 or 8 in use): corners w/4, edges w, centre the rest of
// 100; the sum is divided by 100, edges extended.
void smoothing_kernel(int weight, int out[3][3]);

// src smoothed into dst (same size). False when the sizes differ or the pixels are missing.
bool smooth_picture(const platform::Picture& src, platform::Picture& dst, int weight);

// Three surfaces reused while their size holds. A surface is handed out as a lease: it is in use
// while any copy of the lease lives (the view, a job on its way to the main thread), and what the
// holders did with it happens before the pool hands it out again.
class SurfacePool {
  public:
    // A free surface of w x h, or nullptr when all three are in use (or memory ran out).
    std::shared_ptr<platform::Picture> take(int w, int h);
    void clear();
    size_t in_use() const;

  private:
    struct Slot {
        std::shared_ptr<platform::Picture> picture;
        std::shared_ptr<std::atomic<bool>> leased = std::make_shared<std::atomic<bool>>(false);
    };
    std::array<Slot, 3> slots_;
};

}  // namespace desk
