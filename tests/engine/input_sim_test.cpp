// The input channel between two endpoints on the simulated network, and the host fed raw frames:
// order and uniqueness over loss with the gate holding the stream, numbering, merging, the full
// queue, pointer positions by packet order.
#include <algorithm>
#include <vector>

#include "bytes.h"
#include "input.h"
#include "session_pair.h"

namespace {

using test::SessionPair;

constexpr uint64_t kSec = 1'000'000;

InputEvent chr(uint32_t code) {
    InputEvent e{};
    e.type = 4;
    e.code = code;
    return e;
}
InputEvent key(uint32_t usage) {
    InputEvent e{};
    e.type = 3;
    e.key = usage;
    e.down = 1;
    return e;
}
InputEvent move(int32_t dx, int32_t dy) {
    InputEvent e{};
    e.type = 5;
    e.dx = dx;
    e.dy = dy;
    return e;
}
InputEvent button(uint32_t x, uint32_t y) {
    InputEvent e{};
    e.type = 1;
    e.button = 1;
    e.down = 1;
    e.x = x;
    e.y = y;
    return e;
}
InputEvent pointer(uint32_t x, uint32_t y) {
    InputEvent e{};
    e.x = x;
    e.y = y;
    return e;
}

// The event i of the long run: mostly characters, every fourth a key, both naming i.
InputEvent nth(uint32_t i) { return i % 4 == 0 ? key(i & 0xffff) : chr(i); }
bool is_nth(const InputEvent& e, uint32_t i) {
    return i % 4 == 0 ? e.type == 3 && e.key == (i & 0xffff) : e.type == 4 && e.code == i;
}

class Input : public SessionPair {
protected:
    void SetUp() override {
        start();
        bring_up();
    }

    // A frame body as a viewer would build it.
    static std::vector<uint8_t> frame(uint32_t first, const std::vector<InputEvent>& events,
                                      bool with_pointer = false, uint16_t x = 0, uint16_t y = 0) {
        zn::InputFrame f{};
        f.first_seq = first;
        for (const auto& e : events) EXPECT_TRUE(zn::input_item_of(e, &f.events[f.n_read++]));
        f.has_pointer = with_pointer;
        f.x = x;
        f.y = y;
        std::vector<uint8_t> body(zn::kInputMaxBody);
        body.resize(zn::write_input_frame(f, body.data(), body.size()));
        return body;
    }

    // Feeds one frame to the host as data packet pn; returns the acknowledgement it queued, or -1.
    int64_t feed(const std::vector<uint8_t>& body, uint64_t pn) {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        zn::SendQueue& q = host->st.queues[zn::kQControl];
        const size_t before = q.count;
        zn::on_input_frame(host, body.data(), body.size(), pn, net.now());
        zn::input_after_packet(host);
        if (q.count == before) return -1;
        EXPECT_EQ(q.tail->bytes[0], zn::kFrameInputAck);
        return zn::get_u32(q.tail->bytes + zn::kFrameHeaderLen);
    }

    std::vector<uint32_t> host_codes() const {
        std::vector<uint32_t> out;
        for (const auto& e : host_seen.inputs) out.push_back(e.code);
        return out;
    }
};

TEST_F(Input, TenThousandEventsOverLossAreAppliedInOrderOnceWhileTheGateHoldsTheStream) {
    zn::set_drop_ratio(0.05, 0x9e3779b97f4a7c15);
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        host->cfg.on_input_gate = test::on_input_gate;
    }
    host_seen.gate_shut_every = 7;
    constexpr uint32_t kEvents = 10'000;
    uint32_t sent = 0;
    const bool done = net.run_until([&] {
        for (int room = zn_ep_input_room(viewer); room > 0 && sent < kEvents; --room) {
            const InputEvent e = nth(sent++);
            zn_ep_send_input(viewer, &e);
        }
        return zn_ep_input_acked(viewer) == kEvents;
    }, 120 * kSec);
    ASSERT_TRUE(done) << host_seen.inputs.size() << " applied";
    EXPECT_EQ(zn_ep_input_next(viewer), kEvents);
    ASSERT_EQ(host_seen.inputs.size(), kEvents);
    for (uint32_t i = 0; i < kEvents; ++i) ASSERT_TRUE(is_nth(host_seen.inputs[i], i)) << i;
    EXPECT_GE(host_seen.gate_asks, kEvents + kEvents / 7);
    EXPECT_GT(stats(viewer).packets_lost + stats(host).packets_lost, 0u);
    EXPECT_TRUE(is_up(host));
}

TEST_F(Input, RepeatsAreSkippedAndAGapWaitsForTheMissingNumber) {
    std::vector<InputEvent> first;
    for (uint32_t i = 0; i < 13; ++i) first.push_back(chr(i));
    EXPECT_EQ(feed(frame(0, first), 1), 13);
    // Events 10..14 again: only 13 and 14 are new.
    EXPECT_EQ(feed(frame(10, {chr(10), chr(11), chr(12), chr(13), chr(14)}), 2), 15);
    // A frame from 16 while 15 is expected applies nothing; the acknowledgement stays.
    EXPECT_EQ(feed(frame(16, {chr(16), chr(17)}), 3), 15);
    // A frame without events is not acknowledged.
    EXPECT_EQ(feed(frame(15, {}), 4), -1);
    std::vector<uint32_t> want(15);
    for (uint32_t i = 0; i < 15; ++i) want[i] = i;
    EXPECT_EQ(host_codes(), want);
}

TEST_F(Input, ClosedGateLeavesTheEventUnacknowledgedForTheNextFrame) {
    {
        std::lock_guard<std::recursive_mutex> hold(host->lock);
        host->cfg.on_input_gate = test::on_input_gate;
    }
    host_seen.gate_shut_every = 1;  // every ask: not now
    EXPECT_EQ(feed(frame(0, {chr(0), chr(1)}), 1), 0);
    EXPECT_TRUE(host_seen.inputs.empty());
    EXPECT_EQ(host_seen.gate_asks, 1u);  // the second waits behind the first
    host_seen.gate_shut_every = 0;
    EXPECT_EQ(feed(frame(0, {chr(0), chr(1)}), 2), 2);
    EXPECT_EQ(host_codes(), (std::vector<uint32_t>{0, 1}));
}

TEST_F(Input, RelativeMovesMergeBeforeAFlushUntilASumPassesSixteenBits) {
    const InputEvent moves[] = {move(100, 0), move(5, 5), move(7, -3), move(32760, 0), move(1, 1)};
    for (const auto& m : moves) zn_ep_send_input(viewer, &m);
    EXPECT_EQ(zn_ep_input_next(viewer), 3u);  // the first left at once; two more, merged
    ASSERT_TRUE(net.run_until([&] { return host_seen.inputs.size() == 3; }, 1 * kSec));
    net.run_for(100'000);
    ASSERT_EQ(host_seen.inputs.size(), 3u);
    const std::pair<int32_t, int32_t> want[] = {{100, 0}, {12, 2}, {32761, 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(host_seen.inputs[i].type, 5u);
        EXPECT_EQ(host_seen.inputs[i].dx, want[i].first) << i;
        EXPECT_EQ(host_seen.inputs[i].dy, want[i].second) << i;
    }
}

TEST_F(Input, FullQueueDropsTheNextEventAndAnAcknowledgementFreesItsPlaces) {
    net.filter = [&](const sim::Datagram& d) { return d.from != viewer_addr; };
    for (uint32_t i = 0; i < 64; ++i) {
        const InputEvent e = key(i + 4);
        zn_ep_send_input(viewer, &e);
    }
    EXPECT_EQ(zn_ep_input_room(viewer), 0);
    const InputEvent extra = key(100);
    zn_ep_send_input(viewer, &extra);
    EXPECT_EQ(zn_ep_input_next(viewer), 64u);
    EXPECT_EQ(zn_ep_input_acked(viewer), 0u);
    uint8_t ack[4];
    zn::put_u32(ack, 20);
    {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        zn::on_input_ack_frame(viewer, ack, sizeof ack);
        zn::put_u32(ack, 5);  // an older acknowledgement frees nothing more
        zn::on_input_ack_frame(viewer, ack, sizeof ack);
    }
    EXPECT_EQ(zn_ep_input_room(viewer), 20);
    EXPECT_EQ(zn_ep_input_acked(viewer), 20u);
}

TEST_F(Input, ButtonWithoutPositionLeavesThePointerAndOneWithAPositionMovesIt) {
    const InputEvent at = pointer(100, 200);
    zn_ep_send_input(viewer, &at);
    const InputEvent nowhere = button(0xffff, 0xffff);
    zn_ep_send_input(viewer, &nowhere);
    {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        EXPECT_EQ(viewer->st.in_tx.x, 100);
        EXPECT_EQ(viewer->st.in_tx.y, 200);
    }
    const InputEvent there = button(300, 400);
    zn_ep_send_input(viewer, &there);
    ASSERT_TRUE(net.run_until([&] { return host_seen.inputs.size() >= 4; }, 1 * kSec));
    // The position, both buttons, then the button's position as the pointer's newest.
    ASSERT_EQ(host_seen.inputs.size(), 4u);
    EXPECT_EQ(host_seen.inputs[0].type, 0u);
    EXPECT_EQ(host_seen.inputs[0].x, 100u);
    EXPECT_EQ(host_seen.inputs[1].x, 0xffffu);
    EXPECT_EQ(host_seen.inputs[2].x, 300u);
    EXPECT_EQ(host_seen.inputs[3].type, 0u);
    EXPECT_EQ(host_seen.inputs[3].x, 300u);
    EXPECT_EQ(host_seen.inputs[3].y, 400u);
}

TEST_F(Input, PointerTravelsAtMostEveryFourMillisecondsAndNeverStale) {
    const auto trailers = [&] {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        return viewer->st.in_tx.pointer_trailers;
    };
    for (uint32_t i = 1; i <= 40; ++i) {
        const InputEvent at = pointer(i, 2 * i);
        zn_ep_send_input(viewer, &at);
        net.step(1'000);
    }
    EXPECT_GE(trailers(), 9u);
    EXPECT_LE(trailers(), 11u);
    net.run_for(50'000);
    ASSERT_FALSE(host_seen.inputs.empty());
    EXPECT_EQ(host_seen.inputs.back().x, 40u);
    EXPECT_EQ(host_seen.inputs.back().y, 80u);
    EXPECT_EQ(zn_ep_input_next(viewer), 0u);  // positions are never numbered

    net.run_for(250'000);
    const uint64_t before = trailers();
    const InputEvent k = key(4);
    zn_ep_send_input(viewer, &k);
    net.run_for(50'000);
    EXPECT_EQ(trailers(), before);  // a position older than 250 ms is not sent
    EXPECT_EQ(host_seen.inputs.back().key, 4u);
}

TEST_F(Input, OlderPacketsNeverUndoANewerPosition) {
    EXPECT_EQ(feed(frame(0, {}, true, 5, 5), 10), -1);
    feed(frame(0, {}, true, 6, 6), 9);    // older packet
    feed(frame(0, {}, true, 5, 5), 11);   // same position: no call
    feed(frame(0, {move(3, 3)}), 13);     // a relative move, no position
    feed(frame(1, {}, true, 7, 7), 12);   // older than the move
    feed(frame(1, {}, true, 8, 8), 14);
    ASSERT_EQ(host_seen.inputs.size(), 3u);
    EXPECT_EQ(host_seen.inputs[0].x, 5u);
    EXPECT_EQ(host_seen.inputs[1].type, 5u);
    EXPECT_EQ(host_seen.inputs[2].x, 8u);
}

TEST_F(Input, CallsOutsideTheirSessionAreRefused) {
    const uint64_t session = zn_ep_video_epoch(viewer);
    const InputEvent e = chr(1);
    const PadState pad{};
    EXPECT_EQ(zn_ep_send_input_in_session(viewer, session, &e), 0);
    EXPECT_EQ(zn_ep_send_input_in_session(viewer, session + 1, &e), -1);
    EXPECT_EQ(zn_ep_send_input_in_session(viewer, session, nullptr), -1);
    EXPECT_EQ(zn_ep_send_pad_in_session(viewer, 0, &pad), -1);
    EXPECT_EQ(zn_ep_send_pad_in_session(nullptr, session, &pad), -1);
    EXPECT_EQ(zn_ep_input_next(viewer), 1u);
    zn_ep_close(viewer);
    EXPECT_EQ(zn_ep_send_input_in_session(viewer, session, &e), -1);
    zn_ep_send_input(viewer, &e);
    EXPECT_EQ(zn_ep_input_next(viewer), 0u);  // the next session starts again at 0
    EXPECT_EQ(zn_ep_input_room(viewer), 64);
}

}  // namespace
