#pragma once
// The sound a new connection request rings: a WAV file (PCM, mono, 44,100 Hz, 16-bit) of our own
// two-note tone.
#include <cstdint>
#include <span>

namespace engine::incoming {

inline constexpr size_t kChimeBytes = 127'934;

// Made on the first call and kept for the process's life: the main thread may still be playing
// it when the host that rang it has gone.
std::span<const uint8_t> chime_wav();

// Where a request's chime is played: the host's sound output, unless a tool that has none sets
// its own player (null restores the sound output).
using ChimePlayer = void (*)(std::span<const uint8_t> wav);
void set_chime_player(ChimePlayer player);
void ring_chime();

}  // namespace engine::incoming
