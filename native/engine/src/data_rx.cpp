// Receiving data packets: the checks, the replay window, opening, the peer's movement and the
// hand-off of each frame to its channel.
#include <algorithm>

#include "bytes.h"
#include "control.h"
#include "datagram.h"
#include "frame_walk.h"
#include "fx_engine.h"
#include "input.h"
#include "media.h"
#include "reliable.h"
#include "repair.h"
#include "replay.h"
#include "rtt_trace.h"
#include "seal.h"
#include "session.h"
#include "status_texts.h"

namespace zn {
namespace {

const uint8_t* receive_key(const zn_ep* ep) {
    return ep->is_host() ? ep->sess.keys.v2h : ep->sess.keys.h2v;
}

bool on_relay(const zn_peer& p) { return p.via_relay || (p.relay.present && p.addr == p.relay.addr); }

// Once the session runs through the relay, packets from elsewhere never move it away.
void follow_peer(zn_ep* ep, const Ip4Addr& from, uint64_t now) {
    zn_peer& p = ep->sess;
    if (from == p.addr || on_relay(p)) return;
    p.addr = from;
    p.via_relay = p.relay.present && from == p.relay.addr;
    ep->st.pace.route_change_us = now;
    rtt_trace_route(ep, "peer_moved");
    char where[32];
    zn_log("sess", "peer moved to %s%s", from.describe(where, sizeof where),
           p.via_relay ? " (relay)" : "");
}

// The packet's queuing delay over its recent minimum, as the viewer's loss bookkeeping measured
// it; the host does not measure it (negative: unknown).
double queueing_delay_us(const zn_ep* ep) {
    return ep->is_host() ? -1.0 : static_cast<double>(ep->st.loss.last_qd_us);
}

// Numbers skipped just before pn (at most 512), for file transfer's loss figure.
uint32_t skipped_before(const ReplayWindow& w, uint64_t pn) {
    if (!w.initialized || pn <= w.highest) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(pn - w.highest - 1, 512));
}

// Hands one frame to its channel; false when the session ended or the frame was malformed, and the
// packet must not be read on.
bool dispatch_frame(zn_ep* ep, uint8_t type, const uint8_t* body, size_t len, uint64_t pn,
                    uint64_t now) {
    if (type >= kFrameFileFirst && type <= kFrameFileLast) {
        return fx::fx_on_chunk(ep, type, body, len, queueing_delay_us(ep), now);
    }
    switch (type) {
    case kFrameVideo: on_video_frame(ep, body, len, pn, now); break;
    case kFrameAudio: on_audio_frame(ep, body, len); break;
    case kFrameReport: on_report_frame(ep, body, len, now); break;
    case kFrameKeyAsk: on_key_ask_frame(ep, body, len, now); break;
    case kFramePing: on_ping_frame(ep, body, len, now); break;
    case kFramePong: on_pong_frame(ep, body, len, now); break;
    case kFrameControl: on_control_frame(ep, body, len, now); break;
    case kFrameText: on_text_frame(ep, body, len); break;
    case kFrameClose: sess_close(ep, 0, kPeerClosed); return false;
    case kFrameReliable: on_rel_frame(ep, body, len); break;
    case kFrameReliableAck: on_rel_ack_frame(ep, body, len); break;
    case kFrameInput: on_input_frame(ep, body, len, pn, now); break;
    case kFrameInputAck: on_input_ack_frame(ep, body, len); break;
    default:  // types 0, 11 and above 19
        break;
    }
    return true;
}

}  // namespace

void data_receive(zn_ep* ep, const Ip4Addr& from, const uint8_t* data, size_t len, uint64_t now) {
    zn_peer& p = ep->sess;
    if (p.state != kUp || len < kMinDataPacket || len > kMaxDatagram) return;
    const uint64_t conn_id = get_u64(data + 1);
    if (conn_id == 0 || conn_id != p.conn_id) return;
    const uint64_t pn = get_u48(data + 9);
    SessionTransport& st = ep->st;
    if (zn_replay_seen(&st.replay, pn)) {
        ++st.counters.duplicates;
        return;
    }
    uint8_t pt[kMaxPlaintext];
    const int n = zn_open(receive_key(ep), pn, data, kDataHeaderLen, data + kDataHeaderLen,
                          len - kDataHeaderLen, pt, sizeof pt);
    if (n < 4) return;
    const uint32_t skipped = skipped_before(st.replay, pn);
    zn_replay_mark(&st.replay, pn);
    st.live.last_rx_us = now;
    ++st.counters.data_packets_received;
    st.counters.bytes_received += len;
    follow_peer(ep, from, now);
    if (!ep->is_host()) loss_on_packet(ep, pn, get_u32(pt), now);
    if (ep->fx != nullptr) fx::fx_note_rx(ep->fx, skipped);
    if (n < 7) return;
    const uint64_t session = ep->session_number;
    const auto same_session = [&] {
        return p.state == kUp && p.conn_id == conn_id && ep->session_number == session;
    };
    walk_frames(pt, static_cast<size_t>(n), [&](uint8_t type, const uint8_t* body, size_t flen) {
        if (!dispatch_frame(ep, type, body, flen, pn, now)) return false;
        // A callback may have closed the session, or a new one may have begun.
        return same_session();
    });
    if (same_session()) input_after_packet(ep);
}

}  // namespace zn
