// The audio channel: the host queues each encoded packet; the viewer hands each frame on as it
// comes, with its capture time on the local clock.
#include <cstring>
#include <mutex>

#include "bytes.h"
#include "datagram.h"
#include "session.h"
#include "media.h"

namespace zn {
namespace {

constexpr size_t kAudioHeader = 12;
constexpr size_t kMaxAudio = 1000;

}  // namespace

void on_audio_frame(zn_ep* ep, const uint8_t* body, size_t len) {
    if (ep->is_host() || len < kAudioHeader || !ep->cfg.on_audio) return;
    const uint32_t seq = get_u32(body);
    const uint64_t capture = get_u64(body + 4);
    const int64_t local = static_cast<int64_t>(capture) - static_cast<int64_t>(ep->st.rtt.offset_us);
    ep->cfg.on_audio(ep->cfg.user, body + kAudioHeader, static_cast<int>(len - kAudioHeader), seq,
                     local);
}

}  // namespace zn

extern "C" {

int zn_ep_send_audio(zn_ep* ep, const uint8_t* data, size_t length, uint32_t seq,
                     uint64_t capture_us) {
    if (ep == nullptr || length > zn::kMaxAudio || (data == nullptr && length != 0)) return -1;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        if (ep->sess.state != zn::kUp) return -1;
        uint8_t body[zn::kAudioHeader + zn::kMaxAudio];
        zn::put_u32(body, seq);
        zn::put_u64(body + 4, capture_us);
        if (length != 0) std::memcpy(body + zn::kAudioHeader, data, length);
        // queue_frame wakes the thread itself.
        if (zn::queue_frame(ep, zn::kQControl, zn::kFrameAudio, body, zn::kAudioHeader + length,
                            true, 0) != 0) {
            return -1;
        }
    }
    return 0;
}

int zn_ep_send_audio_in_session(zn_ep* ep, uintptr_t session, const uint8_t* data, size_t length,
                                uint32_t seq, uint64_t capture_us) {
    if (ep == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    if (!zn::session_matches(ep, session)) return -1;
    return zn_ep_send_audio(ep, data, length, seq, capture_us);
}

}  // extern "C"
