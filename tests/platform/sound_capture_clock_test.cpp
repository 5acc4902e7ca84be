// Where the host's captured sound sits on the stream's clock: a gap in the sound moves the position
// to the clock, a read that is only late, or a little early or late, keeps its place.
#include <gtest/gtest.h>

#include <optional>

#include "sound_capture_clock.h"

namespace {

using platform::sound_chunk_position;

constexpr int64_t kMs = 48;  // frames

TEST(SoundCaptureClock, OnlyMissingSoundMovesThePosition) {
    const struct {
        const char* what;
        int64_t read, frames, now;
        std::optional<int64_t> queued;
        int64_t position;
    } cases[] = {
        {"read on time", 48000, 480, 48000 + 480, 12 * kMs, 48000},
        {"this thread stalled 25 ms: the server held the sound", 48000, 480, 48000 + 35 * kMs,
         35 * kMs, 48000},
        {"a stall of seconds, all of it queued", 48000, 480, 48000 + 3000 * kMs, 3000 * kMs, 48000},
        {"the sink was idle for a second: fresh sound", 48000, 480, 48000 + 1010 * kMs, 12 * kMs,
         48000 + 998 * kMs},
        {"a stall that queued less than it lasted: the rest is missing", 48000, 480,
         48000 + 100 * kMs, 40 * kMs, 48000 + 60 * kMs},
        {"jitter under 20 ms", 48000, 480, 48000 + 29 * kMs, 12 * kMs, 48000},
        {"jitter under 20 ms, latency unknown", 48000, 480, 48000 + 29 * kMs, std::nullopt, 48000},
        {"latency unknown: a late read counts as missing sound", 48000, 480, 48000 + 35 * kMs,
         std::nullopt, 48000 + 25 * kMs},
        {"latency smaller than the chunk (a monitor's)", 48000, 480, 48000 + 35 * kMs, 0,
         48000 + 25 * kMs},
        {"read ahead of the clock", 48000, 480, 47000, 10 * kMs, 48000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sound_chunk_position(c.read, c.frames, c.now, c.queued), c.position) << c.what;
    }
}

}  // namespace
