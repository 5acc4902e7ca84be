// Control messages and text frames, and the application's calls that send controls or close the
// session.
#include "control.h"

#include <cstring>
#include <mutex>

#include "admission.h"
#include "bytes.h"
#include "datagram.h"
#include "fx_peer.h"
#include "input.h"
#include "session.h"
#include "status_texts.h"

namespace zn {
namespace {

constexpr size_t kMaxReceivedValue = 1023;
constexpr size_t kMaxText = 1199;

struct ControlMessage {
    char key[kMaxControlKey + 1];
    char value[kMaxReceivedValue + 1];
};

// False for an empty body, a key over 63 or a value over 1023 bytes, or fields past the end.
bool parse_control(const uint8_t* body, size_t len, ControlMessage* out) {
    ByteReader r(body, len);
    const size_t klen = r.u8();
    if (!r.ok() || klen > kMaxControlKey || !r.bytes(out->key, klen)) return false;
    const size_t vlen = r.u16();
    if (!r.ok() || vlen > kMaxReceivedValue || !r.bytes(out->value, vlen)) return false;
    out->key[klen] = '\0';
    out->value[vlen] = '\0';
    return true;
}

}  // namespace

void send_control(zn_ep* ep, const char* key, const char* value) {
    if (ep->sess.state != kUp || key == nullptr || value == nullptr) return;
    const size_t klen = std::strlen(key);
    const size_t vlen = std::strlen(value);
    if (klen > kMaxControlKey || vlen > kMaxControlValue) return;
    uint8_t body[1 + kMaxControlKey + 2 + kMaxControlValue];
    ByteWriter w(body, sizeof body);
    w.u8(static_cast<uint8_t>(klen)).bytes(key, klen).u16(static_cast<uint16_t>(vlen)).bytes(value, vlen);
    queue_frame(ep, kQControl, kFrameControl, body, w.size(), false, 0);
}

void on_control_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t now) {
    ControlMessage m;
    if (!parse_control(body, len, &m)) return;
    if (ep->is_host() && std::strcmp(m.key, "active") == 0) {
        note_activity(ep, now);
        return;
    }
    if (std::strcmp(m.key, "fx") == 0) {
        fx::on_peer_control(ep, m.value);
        return;
    }
    // The viewer's controller channel follows the host's pad kind; the message still goes on.
    if (std::strcmp(m.key, "pad") == 0) input_pad_control(ep, m.value);
    if (ep->cfg.on_control) ep->cfg.on_control(ep->cfg.user, m.key, m.value);
}

void on_text_frame(zn_ep* ep, const uint8_t* body, size_t len) {
    if (!ep->cfg.on_clip) return;
    char text[kMaxText + 1];
    const size_t n = len < kMaxText ? len : kMaxText;
    std::memcpy(text, body, n);
    text[n] = '\0';
    ep->cfg.on_clip(ep->cfg.user, text);
}

}  // namespace zn

extern "C" {

void zn_ep_send_control(zn_ep* ep, const char* key, const char* value) {
    if (ep == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        zn::send_control(ep, key, value);
    }
    zn::ep_wake(ep);
}

int zn_ep_send_control_in_session(zn_ep* ep, uintptr_t session, const char* key,
                                  const char* value) {
    if (ep == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    if (!zn::session_matches(ep, session)) return -1;
    zn_ep_send_control(ep, key, value);
    return 0;
}

void zn_ep_close(zn_ep* ep) {
    if (ep == nullptr) return;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    zn::pending_retire_all(ep, 7, 2, ep->now());
    zn::sess_close(ep, 1, zn::kSessionEnded);
}

int zn_ep_close_in_session(zn_ep* ep, uintptr_t session) {
    if (ep == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    if (!zn::session_matches(ep, session)) return -1;
    zn_ep_close(ep);
    return 0;
}

}  // extern "C"
