// WAV files for the chime: anything read has whole frames of samples within -1..1, and the same
// bytes read twice give the same sound.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::WavSound a, b;
    if (!platform::read_wav(data, size, &a)) return 0;
    CHECK(a.channels >= 1 && a.channels <= 8 && a.rate >= 1000);
    CHECK(!a.samples.empty() && a.samples.size() % size_t(a.channels) == 0);
    CHECK(a.samples.size() <= size);  // at least a byte a sample
    for (float s : a.samples) CHECK(s >= -1.0f && s <= 1.0f);
    CHECK(platform::read_wav(data, size, &b) && b.samples == a.samples);
    return 0;
}
