// The once-a-second file-transfer trace line.
#include <gtest/gtest.h>

#include "fx_rate.h"

namespace {

using zn::fx::kDelayUnknown;
using zn::fx::Trace;
using zn::fx::TraceFacts;

constexpr uint64_t kT0 = 5'000'000;

class FxTrace : public ::testing::Test {
protected:
    void SetUp() override {
        zn::fx::trace_reset(t, 1'000, 2'000);
        facts = TraceFacts{4'000'000, 1'000, 2'000, 0, 0, false, false};
        ASSERT_FALSE(zn::fx::trace_line(t, facts, kT0));  // only starts the clock
    }
    Trace t;
    TraceFacts facts;
};

TEST_F(FxTrace, LineWithFeedback) {
    zn::fx::trace_feedback(t, {3'000, 2'000, 7}, kT0 + 500'000);
    zn::fx::trace_feedback(t, {kDelayUnknown, 1'000, 0}, kT0 + 600'000);
    zn::fx::trace_feedback(t, {1'500, 1'500, 3}, kT0 + 750'000);
    facts.sent += 125'000;
    facts.queued_bytes = 5'000;
    facts.queued_requests = 2;
    facts.chunk_queued = true;
    EXPECT_FALSE(zn::fx::trace_line(t, facts, kT0 + 999'999));
    EXPECT_EQ(zn::fx::trace_line(t, facts, kT0 + 1'000'000),
              "rate 4000000 bit/s, tx 1000000 bit/s, rx 0 bit/s, ahead 5000, jobs 2, ready 1, "
              "io 0, feedback 3 age 250 ms, sq 1.500..3.000 ms, received 1000..2000 bit/s, "
              "loss 7 ppm");

    // The next line starts over, but the age of the last feedback keeps growing.
    facts.received += 250'000;
    facts.io_reading = true;
    EXPECT_EQ(zn::fx::trace_line(t, facts, kT0 + 3'000'000),
              "rate 4000000 bit/s, tx 0 bit/s, rx 1000000 bit/s, ahead 5000, jobs 2, ready 1, "
              "io 1, feedback 0 age 2250 ms, sq -1.000..-1.000 ms, received 0..0 bit/s, "
              "loss 0 ppm");
}

TEST_F(FxTrace, QuietSecondsWriteNothing) {
    facts.io_reading = true;  // not a queue
    EXPECT_FALSE(zn::fx::trace_line(t, facts, kT0 + 2'000'000));

    facts.queued_requests = 1;
    EXPECT_EQ(zn::fx::trace_line(t, facts, kT0 + 2'000'000),
              "rate 4000000 bit/s, tx 0 bit/s, rx 0 bit/s, ahead 0, jobs 1, ready 0, io 1, "
              "feedback 0 age -1 ms, sq -1.000..-1.000 ms, received 0..0 bit/s, loss 0 ppm");
}

TEST_F(FxTrace, UnknownDelaysOnly) {
    zn::fx::trace_feedback(t, {kDelayUnknown, 800, 0}, kT0 + 1'000'000);
    const auto line = zn::fx::trace_line(t, facts, kT0 + 1'000'000);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("feedback 1 age 0 ms, sq -1.000..-1.000 ms, received 800..800 bit/s"),
              std::string::npos)
        << *line;
}

}  // namespace
