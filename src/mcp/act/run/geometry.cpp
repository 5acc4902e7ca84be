// Where an agent's coordinate lands on the host picture, and the screenshot that defines it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "mcp/act/runner.h"
#include "mcp/tools/result.h"

namespace mcp::act {
namespace {

using tools::ErrorCode;

// Coordinates the agent read off its last screenshot become host pixels here, by scaling against
// the geometry that Runner::shot left in the state. So a shot must come before a coordinate can be
// used, while a missing coordinate falls back on the recorded pointer. Element numbers take
// another route: inspect::point goes from the number to the middle of the element's box, after
// checking that the picture there is still the inspected one. Both routes take the present picture
// size from pic_now. The layout and slow-application helpers work on the runner's state beside
// this.
constexpr uint8_t kShotQuality = 80;
// A thumbnail byte counts as different when it moved by more than this: a difference of 24 still
// matches, 25 does not.
constexpr int kStaleLevels = 24;

// Product first, then the division; halves away from zero; clamped to the 32-bit range.
int32_t scale(uint32_t size, int64_t v, uint32_t image) {
    // With a host width of 1920, an image width of 1280 and v = 101 this gives 193920 / 1280 =
    // 151.5, rounded to 152.
    const double r = std::round(static_cast<double>(size) * static_cast<double>(v) / image);
    // Converting a double outside the int32_t range is undefined, so the limits are tested before
    // the cast. NaN would fail both comparisons and is taken out first.
    if (std::isnan(r)) return 0;
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

// Layouts put back after a batch number their requests apart from the runner's own switches.
std::atomic<uint64_t> layout_back_requests{uint64_t{1} << 40};

}  // namespace

std::variant<HostPoint, std::string> to_host(const ShotGeometry& shot, uint32_t w, uint32_t h,
                                             int64_t x, int64_t y) {
    // Valid positions end at width - 1 and height - 1. The test also turns away a shot with a zero
    // side, so scale is not asked to divide by zero.
    if (x < 0 || y < 0 || x >= shot.width || y >= shot.height)
        return fmt::format("({}, {}) is outside the screenshot ({}x{})", x, y, shot.width,
                           shot.height);
    HostPoint p;
    // A picture of no pixels has only its origin.
    p.x = std::clamp(scale(w, x, shot.width), 0, std::max<int32_t>(static_cast<int32_t>(
                                                       std::min<uint32_t>(w, INT32_MAX)) - 1, 0));
    // Rounding can reach the size itself: for h = 100 and a shot 1000 high, y = 999 gives 99.9,
    // rounded to 100, and the clamp brings it back to 99.
    p.y = std::clamp(scale(h, y, shot.height), 0, std::max<int32_t>(static_cast<int32_t>(
                                                        std::min<uint32_t>(h, INT32_MAX)) - 1, 0));
    // Tells the caller that the picture size is no longer the one the shot was taken from; the
    // point is still mapped in proportion to the new size.
    p.rescaled = w != shot.host_width || h != shot.host_height;
    return p;
}

std::pair<uint32_t, uint32_t> Runner::pic_now() const {
    // The live size wins over the one stored with the screenshot, so after a resize coordinates
    // scale to the picture as it is now.
    if (auto size = live.size.get()) return *size;
    if (state.shot_geometry) return {state.shot_geometry->host_width, state.shot_geometry->host_height};
    return {1, 1};
}

std::variant<HostPoint, AgentError> Runner::point(std::optional<tools::Point> coordinate) const {
    // No coordinate means the place where the pointer already is. That is kept in host pixels, so
    // it needs neither a screenshot nor scaling.
    if (!coordinate) {
        if (!state.pointer) return bad_request("give a coordinate");
        return HostPoint{state.pointer->first, state.pointer->second, false};
    }
    if (!state.shot_geometry)
        return bad_request("take a screenshot first: coordinates are its pixels");
    const auto [w, h] = pic_now();
    auto p = to_host(*state.shot_geometry, w, h, coordinate->x, coordinate->y);
    if (auto* outside = std::get_if<std::string>(&p)) return bad_request(std::move(*outside));
    return std::get<HostPoint>(p);
}

bool Runner::lags() const {
    static constexpr std::string_view kSlow[] = {
        "photos.exe", "notepad.exe", "explorer.exe", "searchapp.exe", "searchhost.exe",
        "winstore.app.exe", "calculatorapp.exe", "systemsettings.exe", "windowsterminal.exe",
        "applicationframehost.exe", "startmenuexperiencehost.exe"};
    // On a mac the list is not consulted, and an unknown front window counts as not slow.
    if (state.mac) return false;
    const auto front = live.front.get();
    if (!front) return false;
    std::string app = front->app;
    // The list is matched by whole name in lower case, so new entries must be lower case too. The
    // unsigned char matters because tolower is undefined for negative values.
    std::transform(app.begin(), app.end(), app.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(kSlow), std::end(kSlow), app) != std::end(kSlow);
}

void Runner::layout_back() {
    // The exchange empties layout_before, so a second call without a new switch sends nothing.
    auto before = std::exchange(state.layout_before, std::nullopt);
    if (!before) return;
    const uint64_t id = layout_back_requests.fetch_add(1);
    engine.control(view, "layout-set", fmt::format("{} {}", *before, id));
    state.layout_back_id = id;
}

std::variant<std::pair<nlohmann::json, std::string>, AgentError> Runner::shot(
    std::optional<uint32_t> max_side) {
    const uint32_t side = max_side.value_or(state.max_side);
    const auto picture = engine.capture(view, std::nullopt, side, false, kShotQuality);
    if (!picture) return AgentError{ErrorCode::SessionClosed, "no picture yet"};
    // Written after the capture succeeded, so a failed shot leaves the earlier geometry in force.
    state.shot_geometry = ShotGeometry{picture->width, picture->height, picture->source_width,
                                       picture->source_height};
    // Keeps the live size in step with the new geometry, so points taken right after a shot are
    // not marked as rescaled.
    live.size.put(std::pair{picture->source_width, picture->source_height});
    // The side is remembered: later shots without max_side use it again, and so does
    // clipboard_read.
    state.max_side = side;
    if (auto thumb = engine.thumb(view, kThumbSide)) state.last_thumb = std::move(*thumb);
    return std::pair{tools::image_block(picture->bytes, picture->mime),
                     fmt::format("Screenshot {}x{} of {}x{}. Coordinates: pixels of this image.",
                                 picture->width, picture->height, picture->source_width,
                                 picture->source_height)};
}

namespace inspect {

std::variant<HostPoint, AgentError> point(const Runner& runner, uint32_t n) {
    const auto& refs = runner.state.refs;
    if (!refs) return bad_request("no element numbers yet: inspect first");
    // Numbers start at 1. Zero is refused here because n - 1 below would wrap round.
    if (n == 0 || n > refs->elements.size())
        return bad_request(
            fmt::format("no element {}: the last inspect numbered 1..{}; inspect again", n,
                        refs->elements.size()));
    const Elem& e = refs->elements[n - 1];
    const auto stale = [n](std::string why) {
        return AgentError{ErrorCode::StaleRef,
                          fmt::format("element {} is out of date: {}. Nothing was sent: inspect "
                                      "again",
                                      n, why)};
    };
    // The boxes are in pixels of the inspected picture, so a different size makes them useless
    // before any comparison.
    if (runner.pic_now() != std::pair{refs->width, refs->height})
        return stale("the screen size changed since inspect");
    const auto now = runner.engine.thumb(runner.view, kRefThumbSide);
    const engine::Gray& then = refs->thumb;
    // The two thumbnails are compared cell by cell, so they must have equal, non-zero sides. The
    // byte counts keep the index r * tw + c inside both buffers. When they cannot be compared,
    // this check is skipped.
    if (now && then.width > 0 && then.height > 0 && now->width == then.width &&
        now->height == then.height && now->bytes.size() == size_t{now->width} * now->height &&
        then.bytes.size() == now->bytes.size()) {
        const int64_t tw = then.width, th = then.height;
        const int64_t pw = std::max<int64_t>(refs->width, 1), ph = std::max<int64_t>(refs->height, 1);
        // The start rounds down and the end rounds up, so partly covered cells count. With tw =
        // 100, pw = 1000 and a box from 205 to 311, c0 is 20 and c1 is 32: cells 20 to 31.
        const int64_t c0 = std::clamp<int64_t>(tw * e.box[0] / pw, 0, tw - 1);
        const int64_t r0 = std::clamp<int64_t>(th * e.box[1] / ph, 0, th - 1);
        int64_t c1 = (tw * e.box[2] + pw - 1) / pw;
        // A box thinner than a cell, or one with its ends swapped, still covers one cell, so the
        // count is not zero.
        c1 = c1 <= c0 ? c0 + 1 : std::min(c1, tw);
        int64_t r1 = (th * e.box[3] + ph - 1) / ph;
        r1 = r1 <= r0 ? r0 + 1 : std::min(r1, th);
        uint64_t all = 0, differ = 0;
        for (int64_t r = r0; r < r1; ++r) {
            for (int64_t c = c0; c < c1; ++c) {
                const size_t i = static_cast<size_t>(r * tw + c);
                ++all;
                differ += std::abs(int{now->bytes[i]} - int{then.bytes[i]}) > kStaleLevels;
            }
        }
        // Stale when more than a quarter of the cells differ: of 12 cells, 3 still pass and 4 do
        // not.
        if (4 * differ > all)
            return stale(fmt::format("the screen changed where it was ({} «{}»)", e.role, e.name));
    }
    // The host's boxes are not checked against its picture: the click stays on the picture.
    const auto inside = [](int64_t v, uint32_t size) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::max<int64_t>(int64_t{size} - 1, 0)));
    };
    // The sum is made in 64 bits so two large edges cannot overflow. A box from 205 to 311 gives
    // 258.
    return HostPoint{inside((int64_t{e.box[0]} + e.box[2]) / 2, refs->width),
                     inside((int64_t{e.box[1]} + e.box[3]) / 2, refs->height), false};
}

}  // namespace inspect
}  // namespace mcp::act
