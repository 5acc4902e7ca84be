#pragma once
// The host's media paths: a captured picture to the video encoder and the endpoint (capture
// queue), and captured sound to Opus packets and the endpoint (sound queue). Both run inside a
// pass through the host's guard for the session they were captured for.
#include <cstdint>

#include "platform/screen_source.h"
#include "platform/sound_source.h"

struct zh;

namespace desk {

// One picture of the stream of `generation`, captured for session `epoch`.
void on_screen_frame(zh* h, uint64_t generation, uint64_t epoch, const platform::ScreenFrame& f);

// One block of captured sound for session `epoch`.
void on_sound_block(zh* h, uint64_t epoch, const platform::SoundBlock& b);

// Opens the encoder for the stream of `generation` at this size on a thread of its own, while the
// stream grabs its first picture; that picture's encoding takes it (main thread).
void prepare_encoder(zh* h, uint64_t generation, uint64_t epoch, int width, int height);

// Frees the video encoder and a prepared one (capture queue, or after the host retired).
void free_encoder(zh* h);

}  // namespace desk
