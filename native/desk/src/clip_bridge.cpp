// The clipboard bridge's calls as the host and viewer contexts make them; the bridge itself is
// not built yet, so nothing is mirrored.
#include "desk/clip.h"

#include <atomic>

struct clip_mac {
    std::atomic<uint32_t> allowed{0};
};

extern "C" {

clip_mac* clip_new(const char*) {
    return new clip_mac;
}

uint32_t clip_allow(clip_mac* c, int32_t on) {
    if (c == nullptr) return 0;
    return c->allowed.exchange(on != 0 ? 1 : 0);
}

void clip_confirm(clip_mac*, int32_t) {}
void clip_start(clip_mac*, zn_ep*) {}
void clip_stop(clip_mac*) {}
void clip_detach(clip_mac*) {}
void clip_free(clip_mac* c) {
    delete c;
}
void clip_put(clip_mac*, const char*) {}

}  // extern "C"
