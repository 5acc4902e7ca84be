// A peer's image refitted for the agent: any bytes give 0 or an encoded image no larger than the
// buffer, of a size within the request, and never an allocation for a size the header only claims.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "desk/agent_pictures.h"
#include "desk/zv_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t max_side = int32_t(data[0]) * 4;
    const int32_t quality = int32_t(data[1] % 120) - 10;
    static std::vector<uint8_t> out(1 << 20);
    int32_t w = -1, h = -1;
    const size_t n =
        zv_image_fit(data + 2, size - 2, max_side, quality, out.data(), out.size(), &w, &h);
    if (n == 0 && (w != 0 || h != 0)) std::abort();
    if (n != 0) {
        if (n > out.size() || w <= 0 || h <= 0) std::abort();
        if (max_side > 0 && (w > max_side || h > max_side)) std::abort();
        if (uint64_t(w) * uint64_t(h) > desk::kMaxFitPixels) std::abort();
    }
    return 0;
}
