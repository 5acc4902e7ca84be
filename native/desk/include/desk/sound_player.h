#pragma once
// The viewer's sound path as one object: Opus packets from the engine go into the jitter buffer,
// the output pulls 480-frame blocks out of it on its own thread and the decoder runs there, under
// the buffer's lock. Without a decoder or an output the player only counts packets.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "desk/jitter_buffer.h"
#include "platform/sound_decoder.h"
#include "platform/sound_output.h"

namespace desk {

class SoundPlayer {
  public:
    // Either may be null. `silent`: plays silence (the output still runs, as at volume 0).
    SoundPlayer(std::unique_ptr<platform::SoundDecoder> decoder,
                std::unique_ptr<platform::SoundOutput> output, bool silent);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Engine thread: one packet that arrived at `arrival_us` (monotonic). The first one starts
    // the output, which does not wait for the device.
    void put(uint32_t seq, uint64_t arrival_us, const uint8_t* packet, size_t len);
    // Stops the output at once; no pull runs after it returns. Packets still count afterwards.
    void stop();

    // True while there is something that can play (a decoder, a buffer and an output that has
    // not given up).
    bool can_play() const;
    // True when the output was started and has not given up.
    bool playing() const;
    uint64_t packets() const { return packets_.load(); }
    uint64_t decoded() const;

  private:
    void pull(int16_t* out, size_t frames, uint64_t now_us);

    std::unique_ptr<platform::SoundDecoder> decoder_;
    std::unique_ptr<platform::SoundOutput> output_;
    ajb* jitter_ = nullptr;
    bool silent_;
    std::mutex start_mu_;  // start and stop of the output
    std::atomic<bool> started_{false};
    bool stopped_ = false;
    std::atomic<bool> output_failed_{false};
    std::atomic<uint64_t> packets_{0};
};

}  // namespace desk
