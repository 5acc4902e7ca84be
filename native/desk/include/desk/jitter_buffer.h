#pragma once
// The viewer's audio jitter buffer. The host sends one Opus packet per 10 ms of 48 kHz stereo,
// numbered one by one. Packets go in as they arrive (ajb_put, engine thread); the sound output
// takes exactly the frames it asks for (ajb_get, its own thread). The buffer keeps the playout
// delay near a target measured from the network's delay variation over the last seconds
// (30..250 ms), follows it by resampling slightly (0.98..1.02), drops a packet when far too much
// is buffered, conceals single losses with the decoder, fades to silence and back over longer
// gaps, and stops 600 ms after the last packet.
//
// Times are microseconds on the viewer's monotonic clock. Both calls take the buffer's own lock
// for their whole run; the decode callback runs under it.
#include <cstddef>
#include <cstdint>

namespace desk {

inline constexpr int kAjbBlockFrames = 480;  // one packet, 10 ms
inline constexpr size_t kAjbMaxPacket = 1000;

// Decodes a packet into 480 stereo frames (`out` holds 960 samples), or conceals a lost packet
// when `packet` is null. Returns the frames produced; anything but 480 counts as a decode
// failure and the block plays as silence.
using AjbDecode = int (*)(void* user, const uint8_t* packet, size_t len, int16_t* out);

// An AjbDecode for a platform::SoundDecoder passed as `user`.
int ajb_decode_platform(void* user, const uint8_t* packet, size_t len, int16_t* out);

struct AjbStats {
    uint64_t recoveries;       // concealment runs that ended with a packet
    uint64_t recovery_ms;      // their total length
    uint64_t concealed;        // blocks made by the decoder's loss concealment
    uint64_t late;             // packets that came after their turn
    uint64_t dropped;          // packets skipped to catch up
    uint64_t decoded;          // packets played
    uint64_t starts;           // times playout started
    uint64_t jumps;            // silent blocks while waiting to jump over a gap
    uint64_t max_jump;         // the largest such gap, in packets
    uint64_t silent;           // silent blocks after the first of a run without packets
    uint64_t decode_failures;  // blocks the decoder did not fill
    int64_t delay_ms;          // playout delay of the last packet played
    int64_t target_us;         // current target delay
    double ratio;              // packet frames consumed per output frame
    bool playing;
};

struct ajb;

// A new buffer, or null without memory. `decode` must not be null.
ajb* ajb_new(AjbDecode decode, void* user);
// Takes one packet (length 1..1000; others are ignored) that arrived at `arrival_us`.
void ajb_put(ajb* b, uint32_t seq, uint64_t arrival_us, const uint8_t* packet, size_t len);
// Writes exactly `frames` stereo frames (2 x frames samples) into `out`, silence where nothing
// can be played. Allocates nothing.
void ajb_get(ajb* b, int16_t* out, size_t frames, uint64_t now_us);
AjbStats ajb_stats(ajb* b);
// Accepts null.
void ajb_free(ajb* b);

}  // namespace desk
