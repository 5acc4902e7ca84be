#pragma once
// Where a chunk of captured sound starts on the stream's clock. Positions count frames; the clock is
// the monotonic clock in frames since the capture's start.
#include <algorithm>
#include <cstdint>
#include <optional>

namespace platform {

// More than this much sound missing (20 ms at 48 kHz) is a gap in the sound, not delivery jitter.
constexpr int64_t kSoundGapFrames = 48000 / 50;

// The position of a chunk's first frame: `read`, the frames read so far, unless the chunk was
// captured more than kSoundGapFrames later than that, which means the server gave nothing for a
// while (an idle sink's monitor); then the chunk's capture time on the clock. A chunk of `frames`
// read at `now` was captured at least its own length ago, and as long ago as `queued` says: the
// server's record latency, what waited at the server and here before it was read. A read that is
// merely late (this thread stalled) has a large `queued` and keeps its place; without it
// (unknown, or negative as a monitor's can be) the chunk is taken as just captured.
inline int64_t sound_chunk_position(int64_t read, int64_t frames, int64_t now,
                                    std::optional<int64_t> queued) {
    const int64_t captured = now - std::max(frames, queued.value_or(0));
    return captured - read > kSoundGapFrames ? captured : read;
}

}  // namespace platform
