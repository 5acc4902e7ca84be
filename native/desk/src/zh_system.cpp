// The host's process-wide calls: rights to capture and control this computer, and the chime.
#include "desk/zh.h"

extern "C" {

void zh_chime(const uint8_t*, size_t) {}

int zh_can_capture(void) {
    return 0;
}

int zh_can_control(void) {
    return 0;
}

int zh_ask_capture(void) {
    return zh_can_capture();
}

void zh_ask_control(void) {}

}  // extern "C"
