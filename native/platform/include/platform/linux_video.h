#pragma once
// The libavcodec backend of the codec seam: libx264 for encoding (zero latency, no B-frames, key
// frames only when forced, BT.601 video range), libavcodec's H.264 decoder with libswscale for
// BGRA.
#include "platform/video_codec.h"

namespace platform {

// Process-wide and stateless; every encoder and decoder session it makes is independent.
VideoBackend& linux_video_backend();

}  // namespace platform
