// Video fragments into a viewer with a session up, the way they come out of data packets. The
// input is a run of records: one byte of clock advance (ms), a u16 length, then that many bytes
// of fragment body. Invariants: frames reach on_video strictly in order, never longer than their
// fragments can hold; reassembly never holds more than its budget; a fragment header that
// parses writes back to the same bytes.
#include <sodium.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "base/clock.h"
#include "bytes.h"
#include "fuzz_support.h"
#include "media.h"
#include "reassembly.h"
#include "repair.h"
#include "session.h"

namespace {

uint32_t g_last = 0;
bool g_any = false;

void on_video(void*, const VideoFrame* f) {
    CHECK(!g_any || f->frame_id > g_last);
    CHECK(f->length <= size_t{zn::kMaxFragments} * zn::kFragPayload);
    CHECK(f->data != nullptr);
    if (f->length) {
        volatile uint8_t last = f->data[f->length - 1];  // the whole frame must be readable
        (void)last;
    }
    g_last = f->frame_id;
    g_any = true;
}

struct World {
    base::ManualClock clock;
    fuzz::NullNet net;
    zn_ep* viewer = nullptr;

    World() {
        EndpointConfig cfg{};
        cfg.role = ZN_ROLE_VIEWER;
        cfg.on_video = on_video;
        viewer = fuzz::make_endpoint(cfg, clock, net);
    }
    void fresh_session() {
        zn::sess_close(viewer, 0, nullptr);
        viewer->sess.conn_id = 0x77;
        viewer->sess.addr = zn::Ip4Addr{0x0a000001, 4000};
        zn::sess_up(viewer, clock.now_us());
        g_any = false;
    }
};

void check_header_round_trip(const uint8_t* b, size_t n) {
    zn::FragHeader h;
    if (!zn::parse_fragment(b, n, &h)) return;
    uint8_t again[zn::kFragHeaderLen];
    zn::write_frag_header(again, h);
    CHECK(std::memcmp(again, b, zn::kFragHeaderLen) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    w.fresh_session();
    uint64_t pn = 1;
    for (size_t off = 0; off + 3 <= size;) {
        w.clock.advance_us(uint64_t{data[off]} * 1000);
        const size_t len = std::min<size_t>(zn::get_u16(data + off + 1), size - off - 3);
        const uint8_t* body = data + off + 3;
        off += 3 + len;
        check_header_round_trip(body, len);
        const uint64_t now = w.clock.now_us();
        zn::loss_on_packet(w.viewer, pn, static_cast<uint32_t>(now), now);
        zn::on_video_frame(w.viewer, body, len, pn++, now);
        zn::media_timers(w.viewer, now);
        CHECK(w.viewer->vrx.slots.allocated_bytes() <= zn::kReassemblyBudget);
        CHECK(w.viewer->st.loss.n_missing <= zn::kMaxMissing);
    }
    return 0;
}
