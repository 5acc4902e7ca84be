#pragma once
// The Linux backends of the host's facilities (in halvane_platform_linux): X11 screen capture
// (shared memory, XDamage, the XFixes pointer, XRandR monitors), XTest input with xkbcommon for
// characters, PulseAudio sound capture and playback.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/executor.h"
#include "platform/input_poster.h"
#include "platform/screen_source.h"
#include "platform/sound_source.h"

namespace platform {

// The screen of the X display `display` (empty: $DISPLAY). Connections are opened when needed,
// so a display that is not there yet, or went away, is simply not capturable.
std::shared_ptr<ScreenSource> make_x11_screen_source(const std::string& display);

// Input on the X display `display` (empty: $DISPLAY), posted in order on a thread of its own.
std::shared_ptr<InputPoster> make_x11_input_poster(const std::string& display);

// What this computer plays, from the PulseAudio server's default monitor source.
std::shared_ptr<SoundSource> make_pulse_sound_source();

// Whether the X display can be captured (shared memory and 24 or 32-bit true colour) or can take
// posted input (the XTest extension).
bool x11_can_capture(const std::string& display);
bool x11_can_control(const std::string& display);

// Plays a WAV file with PCM samples on the default output, in place of the one playing; other
// bytes play nothing. The bytes are copied.
void play_sound_file(const uint8_t* bytes, size_t length);

// Plays a sine on the default output until the process ends (tests); a second call does nothing.
void start_tone(double hz, double amplitude);

}  // namespace platform
