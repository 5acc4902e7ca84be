// Settling after input on virtual time: the acknowledgement across wrap-around, the first change
// strict or ordinary, coming to rest, the cap; and the inspect answer of an empty tree.
#include "mcp/act/settle.h"
#include "runner_fixture.h"
#include "thumbs.h"

namespace runner_test {
namespace {

using mcp::act::Before;
using mcp::act::SettleOutcome;
using mcp::act::Settled;
using mcp::act::Timings;
using mcp::engine::Gray;

class Settle : public RunnerFixture {
  protected:
    Gray base = flat(16, 9, 100);

    // `before` is the picture from before the input with its number, and `target` is the number of
    // the input the host has to acknowledge. The defaults are strict timings, no mask and the
    // first input.
    Settled run(Before before, Timings t = {}, Gray mask = {}, uint32_t target = 1) {
        return drive(mcp::act::settle(engine, "v1", clock, before, t, mask, target)).first;
    }
};

TEST_F(Settle, Rows) {
    struct Row {
        std::string name;
        std::function<void(Duration)> screen;  // the host's pictures and acks over time
        bool strict;
        SettleOutcome want;
        uint64_t from_ms, to_ms;
    };
    // Three sizes of change on 144 pixels: the menu covers 8 × 5 = 40, the dot a single one and
    // the corner 4 × 3 = 12.
    const Gray menu = block(base, 2, 2, 10, 7, 200);
    const Gray dot = block(base, 5, 5, 6, 6, 200);
    const Gray corner = block(base, 12, 0, 16, 3, 0);
    // The windows follow from when things happen. Without a picture the wait is 400 ms from the
    // acknowledgement, so one at 30 ms gives 430. After a change at 50 ms about 150 ms of rest
    // follow, which gives 200, and the equal pictures at 80 and 110 ms do not start that over. A
    // screen that never rests is cut off at 3000.
    const std::vector<Row> rows{
        {"acked at 30 ms, no picture for 400 ms",
         [&](Duration t) { if (t >= 30ms) engine.ack(1); }, true, SettleOutcome::Unchanged, 430,
         440},
        {"a menu opens at 50 ms, two equal pictures follow",
         [&](Duration t) {
             if (t == 50ms) engine.show(2, menu);
             if (t == 80ms) engine.show(3, menu);
             if (t == 110ms) engine.show(4, menu);
         },
         true, SettleOutcome::Settled, 200, 210},
        {"a video never rests",
         [&](Duration t) {
             // Every 30 ms the picture gets a new number and the corner turns from white to black
             // or back, so no stretch of rest is long enough.
             const auto n = t / 30ms;
             engine.show(static_cast<uint64_t>(2 + n), n % 2 ? corner : block(base, 12, 0, 16, 3, 255));
         },
         true, SettleOutcome::StillChanging, 3000, 3010},
        {"one pixel counts when strict", [&](Duration t) { if (t == 50ms) engine.show(2, dot); },
         true, SettleOutcome::Settled, 200, 210},
        {"one pixel is a caret otherwise", [&](Duration t) { if (t == 50ms) engine.show(2, dot); },
         false, SettleOutcome::Unchanged, 400, 410},
        {"ten levels everywhere are no change",
         [&](Duration t) { if (t == 50ms) engine.show(2, flat(16, 9, 110)); }, true,
         SettleOutcome::Unchanged, 400, 410},
        {"another size is a change",
         [&](Duration t) { if (t == 50ms) engine.show(2, flat(8, 9, 100)); }, true,
         SettleOutcome::Settled, 200, 210},
        {"no thumbnail is a change",
         [&](Duration t) {
             if (t == 50ms) {
                 // The picture equals the one before, so it is the missing thumbnail that counts
                 // as a change. The clearing comes second because show() would fill the thumbnails
                 // again.
                 engine.show(2, base);
                 engine.thumbs.clear();
             }
         },
         true, SettleOutcome::Settled, 200, 210},
    };
    for (const Row& row : rows) {
        engine.acks = true;
        // Back to zero, or the acknowledgement of a row before would already satisfy target 1 at
        // the start.
        engine.acked_input = 0;
        engine.show(1, base);
        // The row is picked by the start of its name: renaming it would switch the automatic
        // acknowledgements on again and move its result from 430 to 400 ms.
        if (row.name.starts_with("acked")) engine.acks = false;
        each = row.screen;
        Timings t;
        t.strict = row.strict;
        const Settled got = run(Before{base, 1}, t);
        EXPECT_EQ(got.outcome, row.want) << row.name;
        EXPECT_GE(got.ms, row.from_ms) << row.name;
        EXPECT_LE(got.ms, row.to_ms) << row.name;
    }
}

TEST_F(Settle, AfterTheFirstChangeOnePixelDoesNotKeepItMoving) {
    const Gray menu = block(base, 2, 2, 10, 7, 200);
    engine.show(1, base);
    each = [&](Duration t) {
        if (t == 50ms) engine.show(2, menu);
        // A caret blinking inside the opened menu every 40 ms.
        if (t > 50ms && t % 40ms == 0ms)
            engine.show(static_cast<uint64_t>(t / 1ms), (t % 80ms) != 0ms ? menu : block(menu, 3, 3, 4, 5, 0));
    };
    const Settled got = run(Before{base, 1});
    EXPECT_EQ(got.outcome, SettleOutcome::Settled);
    EXPECT_LE(got.ms, 210u);
}

TEST_F(Settle, TheMaskIsIgnoredOnlyAfterTheFirstChange) {
    Gray mask = flat(16, 9, 0);
    // Ones mark the pixels to leave out, here exactly the corner in which the video plays.
    mask = block(mask, 12, 0, 16, 3, 1);
    engine.show(1, base);
    each = [&](Duration t) {
        const auto n = t / 30ms;
        engine.show(static_cast<uint64_t>(2 + n),
                    block(base, 12, 0, 16, 3, static_cast<uint8_t>(n % 2 ? 0 : 255)));
    };
    Settled got = run(Before{base, 1}, Timings{}, mask);
    EXPECT_EQ(got.outcome, SettleOutcome::Settled) << "strict saw the video, then it was masked";
    // The same screen again without strictness: the corner does not even count as the first
    // change, so the input is taken to have had no effect.
    Timings ordinary;
    ordinary.strict = false;
    got = run(Before{base, 1}, ordinary, mask);
    EXPECT_EQ(got.outcome, SettleOutcome::Unchanged);
}

TEST_F(Settle, AcknowledgementSurvivesWrapAroundAndTheViewGoingAway) {
    engine.acks = false;
    engine.ack(2);
    engine.show(1, base);
    // Input numbers are 32 bits wide and wrap. Counting on from 4294967295, the acknowledged 2 is
    // three steps later, so it covers the target, though a plain comparison would call it smaller
    // and end as NotAcked.
    const Settled wrapped = run(Before{base, 1}, Timings{}, Gray{}, 4294967295u);
    EXPECT_EQ(wrapped.outcome, SettleOutcome::Unchanged);
    engine.ack(4);
    // Acknowledged up to 4 with 5 awaited, one step short. The settle gives up after exactly one
    // second and says so, instead of judging the screen.
    const Settled late = run(Before{base, 1}, Timings{}, Gray{}, 5);
    EXPECT_EQ(late.outcome, SettleOutcome::NotAcked);
    EXPECT_EQ(late.ms, 1000u);
    // Closing comes last, since the view does not come back. Gone tells it apart from a screen
    // that did not change.
    engine.close("v1");
    EXPECT_EQ(run(Before{base, 1}).outcome, SettleOutcome::Gone);
}

TEST(InspectEmpty, AnswersTheStatusAndTheMessage) {
    const auto done = mcp::act::inspect::run_empty("none", "No window is in front there: take a screenshot.");
    // The object keeps an empty list under "elements", so a reader finds the same key as in a full
    // listing. The message is in the text block alone.
    EXPECT_EQ(done.object, (nlohmann::json{{"elements", nlohmann::json::array()}, {"status", "none"}}));
    ASSERT_EQ(done.blocks.size(), 1u);
    EXPECT_EQ(done.blocks[0], mcp::tools::text_block("No window is in front there: take a screenshot."));
}

}  // namespace
}  // namespace runner_test
