// Screenshot pixels to host pixels with any sizes and points: no undefined behaviour, every point
// inside the screenshot lands inside the host picture, every other point is refused. Likewise for
// the expect_change_in rectangle, the drag's steps between two such points, and the centre of an
// element whose box the host gave.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "mcp/act/runner.h"
#include "support/scripted_agent_engine.h"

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

bool on(const mcp::act::HostPoint& p, uint32_t w, uint32_t h) {
    return p.x >= 0 && p.y >= 0 && (w == 0 || int64_t{p.x} < int64_t{w}) &&
           (h == 0 || int64_t{p.y} < int64_t{h});
}

// The watch's host box and an element's centre, on a runner whose screenshot is `shot` and whose
// host picture is now w × h.
void on_runner(const mcp::act::ShotGeometry& shot, uint32_t w, uint32_t h, const uint8_t* data,
               size_t size) {
    testsupport::ScriptedAgentEngine engine;
    engine.grays = {mcp::engine::SizedGray{mcp::engine::Gray{{0}, 1, 1}, shot.host_width,
                                           shot.host_height}};
    mcp::act::Live live;
    if (w > 0 && h > 0) live.size.put(std::pair{w, h});
    mcp::act::State state;
    state.shot_geometry = shot;
    mcp::sessions::ManualClock clock;
    const mcp::act::Runner runner{engine, "v", live, state, nullptr, {}, {}, clock};
    const auto [pw, ph] = runner.pic_now();

    mcp::tools::Rect box;
    box.x0 = take<int64_t>(data, size);
    box.y0 = take<int64_t>(data, size);
    box.x1 = take<int64_t>(data, size);
    box.y1 = take<int64_t>(data, size);
    const auto watched = runner.watch(box);
    if (const auto* w0 = std::get_if<mcp::act::Watch>(&watched);
        w0 && box.x0 < box.x1 && box.y0 < box.y1) {
        const auto& b = w0->host;
        if (b.x0 < 0 || b.y0 < 0 || b.x0 >= b.x1 || b.y0 >= b.y1) std::abort();
        if (int64_t{b.x1} > std::max<int64_t>(pw, 1) || int64_t{b.y1} > std::max<int64_t>(ph, 1))
            std::abort();
    }

    mcp::act::Refs refs;
    refs.width = pw;
    refs.height = ph;
    mcp::act::inspect::Elem e;
    for (auto& v : e.box) v = take<int32_t>(data, size);
    refs.elements.push_back(e);
    state.refs = refs;
    const auto centre = mcp::act::inspect::point(runner, 1);
    if (const auto* p = std::get_if<mcp::act::HostPoint>(&centre); p && !on(*p, pw, ph)) std::abort();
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
    if (!p) {
        on_runner(shot, w, h, data, size);
        return 0;
    }
    if (p->x < 0 || p->y < 0) std::abort();
    if (w > 0 && int64_t{p->x} >= int64_t{w}) std::abort();
    if (h > 0 && int64_t{p->y} >= int64_t{h}) std::abort();
    if (p->rescaled != (w != shot.host_width || h != shot.host_height)) std::abort();

    const auto x2 = take<int64_t>(data, size);
    const auto y2 = take<int64_t>(data, size);
    const auto other = mcp::act::to_host(shot, w, h, x2, y2);
    if (const auto* q = std::get_if<mcp::act::HostPoint>(&other)) {
        for (int step = 0; step <= 8; ++step) {
            if (!on(mcp::act::drag_point(*p, *q, step, 8), w, h)) std::abort();
        }
        if (mcp::act::drag_point(*p, *q, 8, 8) != *q) std::abort();
    }
    on_runner(shot, w, h, data, size);
    return 0;
}
