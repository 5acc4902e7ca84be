#pragma once
// Sound for playout trials: the host sends 10 ms Opus packets of a sine while a session is up, in
// place of captured sound; the viewer plays them through the viewer's own sound object and sums
// up at the end.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "desk/sound_player.h"
#include "zn/zn.h"

namespace tool {

class ToneSender {
  public:
    ToneSender(zn_ep* ep, double hz) : ep_(ep), hz_(hz) {}
    ~ToneSender() { stop(); }
    ToneSender(const ToneSender&) = delete;
    ToneSender& operator=(const ToneSender&) = delete;

    // False without an Opus encoder.
    bool start();
    void stop();

  private:
    void loop();

    zn_ep* ep_;
    double hz_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// The viewer's player on PulseAudio (silent under ZENTRA_SILENT).
std::unique_ptr<desk::SoundPlayer> make_tool_player();
// "sound packets=N decoded=M output=pulse|none".
void print_sound_line(const desk::SoundPlayer& player);

}  // namespace tool
