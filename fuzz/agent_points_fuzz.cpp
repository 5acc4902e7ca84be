// Screenshot pixels to host pixels with any sizes and points: no undefined behaviour, every point
// inside the screenshot lands inside the host picture, every other point is refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "mcp/act/runner.h"

namespace {

template <class T>
T take(const uint8_t*& data, size_t& size) {
    T v{};
    const size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mcp::act::ShotGeometry shot;
    shot.width = take<uint32_t>(data, size);
    shot.height = take<uint32_t>(data, size);
    shot.host_width = take<uint32_t>(data, size);
    shot.host_height = take<uint32_t>(data, size);
    const auto w = take<uint32_t>(data, size);
    const auto h = take<uint32_t>(data, size);
    const auto x = take<int64_t>(data, size);
    const auto y = take<int64_t>(data, size);
    const auto got = mcp::act::to_host(shot, w, h, x, y);
    const bool inside = x >= 0 && y >= 0 && x < int64_t{shot.width} && y < int64_t{shot.height};
    const auto* p = std::get_if<mcp::act::HostPoint>(&got);
    if (inside != (p != nullptr)) std::abort();
    if (!p) return 0;
    if (p->x < 0 || p->y < 0) std::abort();
    if (w > 0 && int64_t{p->x} >= int64_t{w}) std::abort();
    if (h > 0 && int64_t{p->y} >= int64_t{h}) std::abort();
    if (p->rescaled != (w != shot.host_width || h != shot.host_height)) std::abort();
    return 0;
}
