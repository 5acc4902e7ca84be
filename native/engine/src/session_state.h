#pragma once
// Everything a session owns beyond its peer record; sess_reset returns all of it to the start.
#include <cstdint>

#include "input_state.h"
#include "rate_control.h"
#include "repair_state.h"
#include "replay.h"
#include "send_queue.h"
#include "zn/zn.h"

namespace zn {

struct PacingState {
    double bucket_bytes;
    uint64_t refill_us;
    uint32_t video_choices;  // drain picks while reliable fragments wait too
    uint64_t rate_bytes;  // bytes sent since the last send-rate measurement
    uint64_t rate_since_us;
    double send_rate_bps;
    bool have_send_rate;
    uint32_t video_since_file;  // video packets since the last file packet (up to 32)
    double file_budget_bytes;
    uint64_t file_clock_us;
    uint64_t route_change_us;
};

struct HeldPong {
    bool present;
    uint32_t number;
    uint64_t echoed_us;
    uint64_t peer_us;
    uint64_t rx_us;
};

struct OffsetSample {
    double rtt_us;
    double offset_us;
};

struct RttState {
    double srtt_us;
    double rttvar_us;
    bool have_sample;
    double min_us;
    bool have_min;
    uint32_t ping_no;  // last ping number sent
    uint64_t last_ping_us;
    uint32_t last_pong_no;  // last accepted
    HeldPong held;
    OffsetSample offsets[32];
    uint32_t offset_pos;
    uint32_t offset_fill;
    double offset_us;  // peer clock minus local clock
};

// The round-trip trace (ZENTRA_RTT_TRACE): pings waiting for their pong.
struct PingTraceSlot {
    bool used;
    uint32_t id;
    uint64_t enqueue_us;
    uint64_t send_us;        // 0 until the ping left
    const char* send_route;  // route label when it left
};

struct RttTrace {
    PingTraceSlot slots[16];
    uint32_t epoch;  // route events of the endpoint; kept across sessions
};

struct Liveness {
    uint64_t last_rx_us;      // last data packet received
    uint64_t phase_start_us;  // viewer: when the attempt's current phase began
    uint64_t last_input_us;   // host: the viewer's last input
    bool idle_warned;
};

struct SessionTransport {
    uint64_t tx_pn;  // next packet number to send
    ReplayWindow replay;
    SendQueue queues[kQueueCount];
    PacingState pace;
    RttState rtt;
    Liveness live;
    RateController rc;
    double parity;
    LossRx loss;      // viewer
    ReportState rep;  // host
    VideoTxState vtx;  // host
    uint64_t sent_total_bytes;  // host: running total for the sent-packet log
    uint8_t last_pad[12];       // host: the last controller state reported to on_pad
    InputTx in_tx;              // viewer: input and controller sending
    InputRx in_rx;              // host: input applying
    EngineStats counters;       // only the counting fields are kept here
    RttTrace trace;
};

}  // namespace zn
