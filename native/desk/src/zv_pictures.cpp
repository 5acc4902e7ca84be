// The pictures an agent sees through a viewer context: the newest decoded picture with the still
// tiles the view shows. Captures take a copy of it on the decode queue, then crop, scale and encode
// it on the caller's thread; grey pictures, small and asked for often, are scaled on the decode
// queue, read in place from the decoded picture or the still tiles where they can be.
#include <cstring>
#include <vector>

#include "desk/agent_pictures.h"
#include "desk/zv_agent.h"
#include "zv_context.h"

namespace desk {
namespace {

struct Taken {
    std::vector<uint8_t> bgrx;
    int width = 0, height = 0;
    uint64_t count = 0;
    BgrxPicture picture() const { return {bgrx.data(), width, height, size_t(width) * 4}; }
};

// Decode queue: one copy of the newest picture, with the still tiles pasted as the view has them.
void copy_newest(zv* v, Taken& out) {
    out.count = v->pictures_shown.load();
    const auto& newest = v->pic.newest;
    if (!newest || newest->width <= 0 || newest->height <= 0) return;
    const size_t row = size_t(newest->width) * 4;
    out.bgrx.resize(row * size_t(newest->height));
    for (int y = 0; y < newest->height; ++y)
        std::memcpy(out.bgrx.data() + row * size_t(y),
                    newest->bgra.data() + size_t(newest->stride) * size_t(y), row);
    if (v->pic.still.can_paste(newest->width, newest->height))
        v->pic.still.paste(out.bgrx.data(), row);
    out.width = newest->width;
    out.height = newest->height;
}

bool picture_now(zv* v, Taken& out) {
    v->decode_q->post([v, &out] { copy_newest(v, out); });
    v->decode_q->drain();
    return out.width > 0;
}

struct GrayAsk {
    int x, y, w, h, max_side;
    uint8_t* buffer;
    size_t capacity;
};

// Decode queue: the grey of a region of the newest picture as the view shows it, read in place.
size_t gray_newest(zv* v, const GrayAsk& a, AgentPictureInfo* info) {
    const uint64_t count = v->pictures_shown.load();
    const auto& newest = v->pic.newest;
    if (!newest || newest->width <= 0 || newest->height <= 0) return 0;
    const BgrxPicture p{newest->bgra.data(), newest->width, newest->height, size_t(newest->stride)};
    FitRect r;
    if (!gray_region(a.x, a.y, a.w, a.h, p.width, p.height, &r)) return 0;
    std::vector<uint8_t> scratch;
    const BgrxPicture shown = v->pic.still.shown(p, r, scratch);
    FitSize produced;
    const size_t n =
        gray_into(shown, {0, 0, r.w, r.h}, a.max_side, a.buffer, a.capacity, &produced);
    if (n != 0) *info = {p.width, p.height, produced.w, produced.h, count};
    return n;
}

void fill(AgentPictureInfo* info, const Taken& t, FitSize produced) {
    if (info != nullptr) *info = {t.width, t.height, produced.w, produced.h, t.count};
}

}  // namespace
}  // namespace desk

using namespace desk;

uint64_t zv_picture_seq(zv* v, uint64_t* time) {
    if (time != nullptr) *time = v->last_picture_us.load();
    return v->pictures_shown.load();
}

size_t zv_capture(zv* v, int32_t x, int32_t y, int32_t w, int32_t h, int32_t max_side,
                  int32_t upscale, int32_t quality, uint8_t* buffer, size_t capacity,
                  AgentPictureInfo* info) {
    Taken t;
    if (v == nullptr || !picture_now(v, t)) return 0;
    FitRect region;
    if (!capture_region(x, y, w, h, t.width, t.height, &region)) return 0;
    FitSize produced;
    const size_t n = fit_encode(t.picture(), &region, max_side, upscale != 0, quality, buffer,
                                capacity, &produced);
    fill(info, t, produced);
    return n;
}

size_t zv_gray(zv* v, int32_t x, int32_t y, int32_t w, int32_t h, int32_t max_side, uint8_t* buffer,
               size_t capacity, AgentPictureInfo* info) {
    if (info != nullptr) *info = AgentPictureInfo{};
    if (v == nullptr || max_side <= 0 || buffer == nullptr) return 0;
    const GrayAsk ask{x, y, w, h, max_side, buffer, capacity};
    AgentPictureInfo made{};
    size_t n = 0;
    v->decode_q->post([v, &ask, &made, &n] { n = gray_newest(v, ask, &made); });
    v->decode_q->drain();
    if (n != 0 && info != nullptr) *info = made;
    return n;
}

size_t zv_thumb(zv* v, int32_t max_side, uint8_t* buffer, size_t capacity, int32_t* width,
                int32_t* height) {
    AgentPictureInfo info{};
    const size_t n = zv_gray(v, 0, 0, 0, 0, max_side, buffer, capacity, &info);
    if (width != nullptr) *width = info.width;
    if (height != nullptr) *height = info.height;
    return n;
}

size_t zv_image_fit(const uint8_t* bytes, size_t length, int32_t max_side, int32_t quality,
                    uint8_t* buffer, size_t capacity, int32_t* width, int32_t* height) {
    FitSize produced;
    const size_t n = image_fit(bytes, length, max_side, quality, buffer, capacity, &produced);
    if (width != nullptr) *width = produced.w;
    if (height != nullptr) *height = produced.h;
    return n;
}
