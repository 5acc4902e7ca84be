// The host's process-wide calls: rights to capture and control this computer (X11 has no rights
// to ask for: the display either allows it or not), and the chime.
#include "desk/zh.h"
#include "platform/linux_host.h"

extern "C" {

void zh_chime(const uint8_t* bytes, size_t length) {
    platform::play_sound_file(bytes, length);
}

int zh_can_capture(void) {
    return platform::x11_can_capture("") ? 1 : 0;
}

int zh_can_control(void) {
    return platform::x11_can_control("") ? 1 : 0;
}

int zh_ask_capture(void) {
    return zh_can_capture();
}

void zh_ask_control(void) {}

}  // extern "C"
