// The pulling side's feedback: 50 ms interval samples, the report over the newest of them, and
// frame 18's payload.
#include <gtest/gtest.h>

#include <vector>

#include "base/hex.h"
#include "fx_rate.h"

namespace {

using zn::fx::FbReport;
using zn::fx::Feedback;
using zn::fx::kDelayUnknown;

constexpr uint64_t kT0 = 1'000'000;
constexpr uint64_t kStep = zn::fx::kFeedbackEveryUs;

struct Chunks {
    int n;
    double delay;  // negative: unknown
};

struct Packets {
    uint32_t received;
    uint32_t missed;  // reported with the last packet
};

// A started feedback state; each interval ends with a step 50 ms after the previous one.
class FxFeedback : public ::testing::Test {
protected:
    void SetUp() override {
        zn::fx::feedback_reset(fb);
        uint8_t out[zn::fx::kFeedbackLen];
        ASSERT_FALSE(zn::fx::feedback_step(fb, now, out));
    }
    bool end_interval() {
        now += kStep;
        return zn::fx::feedback_step(fb, now, payload);
    }
    void chunks(const Chunks& c) {
        for (int i = 0; i < c.n; ++i) zn::fx::feedback_chunk(fb, 1000, c.delay);
    }
    void packets(const Packets& p) {
        for (uint32_t i = 0; i + 1 < p.received; ++i) zn::fx::feedback_note_rx(fb, 0);
        if (p.received > 0) zn::fx::feedback_note_rx(fb, p.missed);
    }
    FbReport sent() {
        FbReport r{};
        EXPECT_TRUE(zn::fx::feedback_decode(payload, sizeof payload, r));
        return r;
    }

    Feedback fb;
    uint64_t now = kT0;
    uint8_t payload[zn::fx::kFeedbackLen] = {};
};

TEST_F(FxFeedback, DelayAndRateOverEnoughDelaySamples) {
    struct Case {
        const char* name;
        Chunks intervals[3];  // oldest first
        uint32_t want_delay;
        uint32_t want_rate;
    };
    // Each chunk counts 1,020 bytes; the rate spans the same intervals as the delay.
    const Case cases[] = {
        {"7 + 9 samples: the two newest intervals", {{5, 100}, {9, 500}, {7, 700}}, 500, 1'305'600},
        {"7 + 8 samples reach one further", {{5, 100}, {8, 500}, {7, 700}}, 100, 1'088'000},
        {"the two newest always count", {{5, 100}, {1, 300}, {20, 700}}, 300, 1'713'600},
        {"no delay sample: unknown", {{2, -1}, {2, -1}, {2, -1}}, kDelayUnknown, 326'400},
        {"capped at 4,000 s", {{0, 0}, {0, 0}, {1, 5e9}}, 4'000'000'000u, 54'400},
        {"fractions of a µs are dropped", {{0, 0}, {0, 0}, {16, 1234.9}}, 1234, 1'305'600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const Chunks& i : c.intervals) {
            chunks(i);
            EXPECT_EQ(end_interval(), i.n > 0);
        }
        EXPECT_EQ(sent().delay, c.want_delay);
        EXPECT_EQ(sent().rate, c.want_rate);
    }
}

TEST_F(FxFeedback, LossNeedsFiftyPackets) {
    struct Case {
        const char* name;
        std::vector<Packets> intervals;  // oldest first
        uint32_t want;
    };
    const Case cases[] = {
        {"one interval of 50", {{40, 10}}, 200'000},
        {"older intervals until 50", {{100, 0}, {20, 0}, {30, 10}}, 166'666},
        {"fewer than 50 in the whole ring", {{20, 5}, {10, 5}}, 0},
        {"at most 100,000 missed per packet", {{1, 250'000}}, 999'990},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const Packets& p : c.intervals) {
            packets(p);
            chunks({1, -1});
            ASSERT_TRUE(end_interval());
        }
        EXPECT_EQ(sent().loss, c.want);
        EXPECT_EQ(zn::fx::fx_fb_measure(fb).loss, c.want);
    }
}

TEST_F(FxFeedback, RingFillsWithoutChunksAndNothingIsSent) {
    for (int i = 0; i < 25; ++i) {
        packets({3, 0});
        ASSERT_FALSE(end_interval()) << i;
    }
    EXPECT_EQ(fb.fill, zn::fx::kFeedbackRing);

    // A tick sooner than 50 ms after the last step adds no sample.
    zn::fx::feedback_chunk(fb, 980, -1);
    EXPECT_FALSE(zn::fx::feedback_step(fb, now + kStep - 1, payload));
    EXPECT_EQ(fb.bytes, 1000u);

    // The chunk's report spans the whole ring: no delay sample anywhere, 1,000 bytes in 1 s, and
    // 60 packets without loss.
    ASSERT_TRUE(end_interval());
    const FbReport r = sent();
    EXPECT_EQ(r.delay, kDelayUnknown);
    EXPECT_EQ(r.rate, 8'000u);
    EXPECT_EQ(r.loss, 0u);
    EXPECT_EQ(fb.bytes, 0u);
    EXPECT_EQ(fb.min_delay, 1e18);
}

TEST_F(FxFeedback, PayloadBytes) {
    zn::fx::feedback_chunk(fb, 1230, 1234.9);
    zn::fx::feedback_chunk(fb, 0, -1);
    packets({46, 5});
    ASSERT_TRUE(end_interval());
    // delay 1,234 µs; 1,270 bytes in 50 ms = 203,200 bit/s; 5 of 51 packets = 98,039 ppm.
    EXPECT_EQ(base::to_hex(payload), "d2040000c0190300f77e0100");

    uint8_t out[zn::fx::kFeedbackLen];
    zn::fx::feedback_encode({0x11223344, 0x55667788, 0x99aabbcc}, out);
    EXPECT_EQ(base::to_hex(out), "4433221188776655ccbbaa99");

    FbReport r{};
    EXPECT_FALSE(zn::fx::feedback_decode(out, 11, r));
    const uint8_t longer[13] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 9};
    ASSERT_TRUE(zn::fx::feedback_decode(longer, sizeof longer, r));
    EXPECT_EQ(r.delay, 1u);
    EXPECT_EQ(r.rate, 2u);
    EXPECT_EQ(r.loss, 3u);
}

}  // namespace
