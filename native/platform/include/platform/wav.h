#pragma once
// WAV files: RIFF "WAVE" with PCM samples (8, 16, 24 or 32-bit integers, or 32-bit floats),
// read into interleaved floats. Anything else is refused.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct WavSound {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved, -1..1 (floats outside are clipped)
};

// False (and out untouched) for anything that is not such a file, or has no samples.
bool read_wav(const uint8_t* bytes, size_t length, WavSound* out);

}  // namespace platform
