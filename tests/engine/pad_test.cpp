// The host's controller view on virtual time: pulses that hold short presses and trigger pulls
// for 40 ms, sticks centred after 300 ms without trailers, and the order of pad sequences.
#include <gtest/gtest.h>

#include <vector>

#include "pad.h"

namespace {

enum class Do { event, trailer, expect };

struct Step {
    Do what;
    uint64_t at_us;
    uint16_t buttons = 0;
    uint8_t left_trigger = 0;
    uint16_t seq = 0;
    int16_t left_x = 0;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

constexpr uint64_t kMs = 1000;

Step event(uint64_t at, uint16_t buttons, uint8_t lt, uint16_t seq) { return {Do::event, at, buttons, lt, seq}; }
Step trailer(uint64_t at, uint16_t seq, int16_t lx, uint8_t lt = 0) { return {Do::trailer, at, 0, lt, seq, lx}; }
Step expect(uint64_t at, uint16_t buttons, uint8_t lt, int16_t lx) { return {Do::expect, at, buttons, lt, 0, lx}; }

TEST(PadRx, TimingCases) {
    const uint64_t t0 = 5'000 * kMs;
    const Case cases[] = {
        {"press and release within 10 ms is reported held for 40 ms",
         {event(0, 1, 0, 1), event(10 * kMs, 0, 0, 2), expect(10 * kMs, 1, 0, 0),
          expect(40 * kMs - 1, 1, 0, 0), expect(40 * kMs, 0, 0, 0)}},
        {"a longer press is reported until its release",
         {event(0, 1, 0, 1), expect(100 * kMs, 1, 0, 0), event(100 * kMs, 0, 0, 2),
          expect(100 * kMs, 0, 0, 0)}},
        {"a short trigger pull reports its peak for 40 ms",
         {event(0, 0, 200, 1), trailer(5 * kMs, 2, 0, 250), event(10 * kMs, 0, 0, 3),
          expect(10 * kMs, 0, 250, 0), expect(40 * kMs - 1, 0, 250, 0), expect(40 * kMs, 0, 0, 0)}},
        {"a trigger resting at 29 or below starts no pulse",
         {event(0, 0, 29, 1), event(1 * kMs, 0, 0, 2), expect(1 * kMs, 0, 0, 0)}},
        {"sticks centre after more than 300 ms without trailers",
         {trailer(0, 1, 1000), expect(300 * kMs, 0, 0, 1000), expect(300 * kMs + 1, 0, 0, 0)}},
        {"an older trailer is ignored",
         {trailer(0, 5, 100), trailer(1 * kMs, 4, 200), expect(1 * kMs, 0, 0, 100)}},
        {"the same sequence keeps the controller alive",
         {trailer(0, 5, 100), trailer(200 * kMs, 5, 100), expect(200 * kMs, 0, 0, 100),
          expect(500 * kMs, 0, 0, 100), expect(500 * kMs + 1, 0, 0, 0)}},
        {"sticks of a state whose button event came first are taken",
         {event(0, 1, 0, 1), trailer(0, 1, 500), expect(100 * kMs, 1, 0, 500)}},
        {"sequence 0 after 65535 is newer",
         {trailer(0, 65535, 1), trailer(1 * kMs, 0, 2), expect(1 * kMs, 0, 0, 2)}},
        {"an event older than the last trailer takes its buttons but not its triggers",
         {trailer(0, 5, 0, 100), event(1 * kMs, 2, 0, 4), expect(50 * kMs, 2, 100, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zn::PadRx p{};
        for (const auto& s : c.steps) {
            const uint64_t now = t0 + s.at_us;
            if (s.what == Do::event) {
                zn::pad_take_event(p, zn::PadEvent{s.buttons, s.left_trigger, 0, s.seq}, now);
            } else if (s.what == Do::trailer) {
                zn::pad_take_trailer(p, zn::PadTrailer{s.seq, s.left_x, 0, 0, 0, s.left_trigger, 0}, now);
            } else {
                SCOPED_TRACE(s.at_us);
                const PadState r = zn::pad_tick(p, now);
                EXPECT_EQ(r.buttons, s.buttons);
                EXPECT_EQ(r.left_trigger, s.left_trigger);
                EXPECT_EQ(r.left_x, s.left_x);
            }
        }
    }
}

TEST(PadRx, OnlyANewerTrailerCountsAsActivity) {
    zn::PadRx p{};
    const zn::PadTrailer t{7, 1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(zn::pad_take_trailer(p, t, 1'000'000));
    EXPECT_FALSE(zn::pad_take_trailer(p, t, 1'001'000));
    EXPECT_FALSE(zn::pad_take_trailer(p, zn::PadTrailer{6, 9, 9, 9, 9, 9, 9}, 1'002'000));
    const PadState r = zn::pad_tick(p, 1'002'000);
    EXPECT_EQ(r.right_y, 4);
    EXPECT_EQ(r.right_trigger, 6);
}

}  // namespace
