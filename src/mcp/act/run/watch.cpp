// expect_change_in: the box's content before the action, and whether a change showed there and
// stayed afterwards. And where on the screenshot the screen changed.
#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "mcp/act/compare.h"
#include "mcp/act/runner.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tools::ErrorCode;

// Both the stored content and each later picture are fetched with this same limit, so their gray
// sizes can be compared directly.
constexpr uint32_t kBoxSide = 2560;
// A change of this many box pixels or fewer is a caret or noise, not what the agent expected.
constexpr size_t kFewPixels = 7;
// A change counts once it has stood for kStand. Without one, the check ends at kNothingBy. kGiveUp
// caps the whole wait and equals the sum of the two: a change first seen at 950 ms can still be
// confirmed at 1750 ms, while one that restarts at 1100 ms would need until 1900 ms and runs into
// the cap.
constexpr auto kStand = 800ms;
constexpr auto kNothingBy = 1s;
constexpr auto kGiveUp = 1800ms;

AgentError box_refused(std::string message) { return {ErrorCode::BadRequest, std::move(message)}; }

size_t count_marked(const std::vector<uint8_t>& mask) {
    return static_cast<size_t>(std::count_if(mask.begin(), mask.end(), [](uint8_t v) { return v != 0; }));
}

}  // namespace

// Must run before the action's input, because the gray pixels kept here are what shows_in compares
// every later picture with.
std::variant<Watch, AgentError> Runner::watch(const tools::Rect& box) const {
    if (!state.shot_geometry) return box_refused("take a screenshot first: expect_change_in is in its pixels");
    const ShotGeometry& shot = *state.shot_geometry;
    const auto [w, h] = pic_now();
    auto top = to_host(shot, w, h, box.x0, box.y0);
    if (auto* outside = std::get_if<std::string>(&top)) return box_refused("expect_change_in: " + *outside);
    // The last pixel inside; an end at the very bottom of the range stays there and is outside.
    const auto last = [](int64_t end) {
        return end == std::numeric_limits<int64_t>::min() ? end : end - 1;
    };
    auto bottom = to_host(shot, w, h, last(box.x1), last(box.y1));
    if (auto* outside = std::get_if<std::string>(&bottom))
        return box_refused("expect_change_in: " + *outside);
    const HostPoint a = std::get<HostPoint>(top), b = std::get<HostPoint>(bottom);
    // Both corners were converted with the same screenshot and host size, so the first corner's
    // flag speaks for both.
    if (a.rescaled)
        return box_refused("the screen size changed since your screenshot: take a new one, then give "
                   "expect_change_in in its pixels");
    // to_host keeps both corners inside the picture, so one past the last pixel still fits.
    Watch out;
    out.box = {box.x0, box.y0, box.x1, box.y1};
    out.host = engine::Box{a.x, a.y, b.x + 1, b.y + 1};
    auto gray = engine.gray(view, out.host, kBoxSide);
    if (!gray) return AgentError{ErrorCode::SessionClosed, "no picture to check expect_change_in against"};
    // pic_now gives the size the host last reported, while this is the size of the picture the
    // pixels really came from. The two can differ, so the size is checked again here.
    if (gray->source_width != shot.host_width || gray->source_height != shot.host_height)
        return box_refused("the native picture changed its size since your screenshot: take a new one "
                   "before expect_change_in");
    out.gray = std::move(gray->gray);
    out.source_width = gray->source_width;
    out.source_height = gray->source_height;
    return out;
}

std::optional<std::array<uint32_t, 4>> Runner::region(
    const std::optional<engine::Gray>& before, const std::optional<engine::Gray>& after) const {
    if (!state.shot_geometry) return std::nullopt;
    // Before any noise was learned there is no mask, and an empty one is passed instead.
    const auto found = change_region(before, after, state.noise_mask.value_or(engine::Gray{}),
                                     state.shot_geometry->width, state.shot_geometry->height);
    if (!found) return std::nullopt;
    return std::array<uint32_t, 4>{found->x0, found->y0, found->x1, found->y1};
}

asio::awaitable<std::variant<int, AgentError>> Runner::shows_in(const Watch& w) {
    const auto start = clock.now();
    std::optional<std::vector<uint8_t>> candidate;
    sessions::Instant since{};
    bool flicker = false;
    // Empty at first, so the first pass compares the picture whatever its sequence number is.
    std::optional<uint64_t> seen;
    for (;;) {
        if (auto refused = live.check(clock.now())) co_return std::move(*refused);
        if (cancel && cancel->load()) co_return AgentError{ErrorCode::Stopped, "the call was cancelled"};
        const auto seq = engine.picture_seq(view);
        if (!seq)
            co_return AgentError{ErrorCode::SessionClosed,
                                 "the session ended while checking expect_change_in"};
        // Only a new picture is fetched and compared. The time checks below run on each pass, so a
        // changed picture that then stays still can reach kStand.
        if (*seq != seen) {
            seen = *seq;
            auto now = engine.gray(view, w.host, kBoxSide);
            if (!now)
                co_return AgentError{ErrorCode::SessionClosed,
                                     "the picture is unavailable while checking expect_change_in"};
            if (now->gray.width != w.gray.width || now->gray.height != w.gray.height ||
                now->source_width != w.source_width || now->source_height != w.source_height)
                co_return 3;
            auto mask = changed(w.gray, now->gray);
            if (!mask) co_return 3;
            if (candidate) {
                // The candidate keeps only pixels that differ in every picture since it began. If
                // 40 differ at first and 30 of them still do, it lives on with its old start time;
                // once 7 or fewer remain, it is dropped.
                for (size_t i = 0; i < candidate->size(); ++i) (*candidate)[i] &= (*mask)[i];
                if (count_marked(*candidate) <= kFewPixels) {
                    candidate.reset();
                    flicker = true;
                }
            }
            // Runs in the same pass as a drop, so a different change in this picture becomes the
            // new candidate at once, with its standing time counted afresh.
            if (!candidate && count_marked(*mask) > kFewPixels) {
                candidate = std::move(*mask);
                since = clock.now();
            }
        }
        const auto now = clock.now();
        // Tested before the cap, so a change that completes its time on the last pass still counts
        // as shown.
        if (candidate && now - since >= kStand) co_return 0;
        // The flicker flag outlives the dropped candidate and separates "changed but did not stay"
        // from "nothing changed".
        if (!candidate && now - start >= kNothingBy) co_return flicker ? 2 : 1;
        if (now - start >= kGiveUp) co_return 2;
        co_await clock.sleep(10ms);
    }
}

}  // namespace mcp::act
