// Before an action: the pacing of input, and the picture the settle compares with, after learning
// which pixels move by themselves when the screen was still moving.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "mcp/act/compare.h"
#include "mcp/act/runner.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kLearn = 150ms;
// A pixel counts as moving when its grey value changes by more than this: a step from 100 to 110
// is ignored, one from 100 to 111 is marked.
constexpr int kLevels = 10;
constexpr double kBucket = 10;  // tokens held at most, and refilled per second

// True when there is exactly one byte per pixel. The pixel loop in look indexes two pictures with
// one counter and relies on this for both.
bool whole(const engine::Gray& g) { return g.bytes.size() == size_t{g.width} * g.height; }

}  // namespace

// A token bucket: an input costs one token, and the coroutine sleeps until a whole token is there.
// A full bucket lets ten inputs through at once, after which they go at about ten a second.
asio::awaitable<void> Runner::pace() {
    for (;;) {
        const auto now = clock.now();
        if (state.pace_last) {
            const double passed = std::chrono::duration<double>(now - *state.pace_last).count();
            // A clock that stands still or steps back adds nothing and takes nothing away. After
            // 0.25 s the bucket gains 2.5 tokens, up to the limit of 10.
            state.pace_tokens = std::min(state.pace_tokens + kBucket * std::max(passed, 0.0), kBucket);
        }
        state.pace_last = now;
        if (state.pace_tokens >= 1) {
            state.pace_tokens -= 1;
            co_return;
        }
        // Sleeps just long enough for the missing part: with 0.5 tokens left, 0.5 / 10 = 0.05 s.
        // The loop then counts again, so a sleep that ends a little early only leads to another
        // short one.
        const double wait_s = std::min((1 - state.pace_tokens) / kBucket, 0.1);
        co_await clock.sleep(std::chrono::duration_cast<sessions::Duration>(
            std::chrono::duration<double>(wait_s)));
    }
}

asio::awaitable<Before> Runner::look(bool screen_changing) {
    Before before;
    // The number is read before the thumbnail. A picture arriving between the two then looks new
    // to settle and is compared once more; in the other order it could be missed.
    before.seq = engine.picture_seq(view).value_or(0);
    before.thumb = engine.thumb(view, kThumbSide);
    if (!before.thumb) co_return before;
    // The screen counts as moving if the last wait ended while it still changed, or if it differs
    // from the last thumbnail outside the pixels already known as noise.
    const bool moving =
        state.still_changing ||
        (state.last_thumb &&
         moved(*state.last_thumb, *before.thumb, state.noise_mask.value_or(engine::Gray{})));
    // Returning here leaves the earlier noise mask in place.
    if (!screen_changing || !moving) co_return before;

    engine::Gray mask{std::vector<uint8_t>(before.thumb->bytes.size(), 0), before.thumb->width,
                      before.thumb->height};
    const auto deadline = clock.now() + kLearn;
    while (clock.now() < deadline) {
        co_await clock.sleep(10ms);
        const auto seq = engine.picture_seq(view);
        if (!seq || *seq == before.seq) continue;
        auto next = engine.thumb(view, kThumbSide);
        if (!next) continue;
        before.seq = *seq;
        engine::Gray& held = *before.thumb;
        // After a change of size the old marks point at other pixels, so the mask starts again at
        // the new size.
        if (next->width != held.width || next->height != held.height || !whole(*next) ||
            !whole(held)) {
            mask = engine::Gray{std::vector<uint8_t>(next->bytes.size(), 0), next->width,
                                next->height};
        } else {
            for (size_t i = 0; i < next->bytes.size(); ++i) {
                if (std::abs(int{next->bytes[i]} - int{held.bytes[i]}) > kLevels) mask.bytes[i] = 1;
            }
        }
        // The next round compares with this picture, so marks gather from one picture to the next,
        // and settle later gets the newest one as its baseline.
        held = std::move(*next);
    }
    // The limit below is a third: of 300 pixels, 100 marked ones are kept as noise, while 101
    // clear the whole mask.
    const auto marked = static_cast<size_t>(std::count(mask.bytes.begin(), mask.bytes.end(), 1));
    // Most of the picture moving is a scene change, not a video to ignore.
    if (3 * marked > mask.bytes.size()) std::fill(mask.bytes.begin(), mask.bytes.end(), 0);
    state.noise_mask = std::move(mask);
    co_return before;
}

}  // namespace mcp::act
