// The agent port on viewer contexts registered as open views, their session up on the simulated
// network with real pictures: every slot for a view that is not open, pictures and their
// sizes, input numbers, the clipboard record at and past its first buffer, and the activity flag.
#include <cstring>

#include "desk/zv_agent.h"
#include "engine/native/agent_port.h"
#include "open_view_fixture.h"
#include "pixel_video.h"

namespace {

namespace port = engine::agent_port;
using account::live::Wake;

class AgentPort : public apptest::OpenViews {};

// Each lambda reduces its slot to one bool. For those that return an optional this is the outer
// one, which says whether the view was found and nothing about what the slot then had to give.
TEST_F(AgentPort, EverySlotAnswersNoneForAViewThatIsNotOpen) {
    // Opened and closed again, so this id was known once, unlike "never-opened". Both must be
    // answered alike.
    open("closed", make_viewer());
    close("closed");
    const InputEvent event{};
    // Each: whether the slot found the view.
    const std::pair<const char*, std::function<bool(const std::string&)>> slots[] = {
        {"offer", [&](auto& id) { return port::offer(engine, id, {}).has_value(); }},
        {"clip_text", [&](auto& id) { return port::clip_text(engine, id, "t").has_value(); }},
        {"thumb", [&](auto& id) { return port::thumb(engine, id, 8).has_value(); }},
        {"input", [&](auto& id) { return port::input(engine, id, event).has_value(); }},
        {"clip_pending", [&](auto& id) { return port::clip_pending(engine, id).has_value(); }},
        {"input_acked", [&](auto& id) { return port::input_acked(engine, id).has_value(); }},
        {"input_next", [&](auto& id) { return port::input_next(engine, id).has_value(); }},
        {"clip", [&](auto& id) { return port::clip(engine, id).has_value(); }},
        {"gray", [&](auto& id) { return port::gray(engine, id, 0, 0, 0, 0, 8).has_value(); }},
        {"capture",
         [&](auto& id) { return port::capture(engine, id, {}, 64, 0, false).has_value(); }},
        {"save", [&](auto& id) { return port::save(engine, id, 1, "/tmp").has_value(); }},
        {"picture_seq", [&](auto& id) { return port::picture_seq(engine, id).has_value(); }},
        {"clip_said", [&](auto& id) { return port::clip_said(engine, id).has_value(); }},
        {"set_agent", [&](auto& id) { return port::set_agent(engine, id, true, false); }},
        {"withdraw", [&](auto& id) { return port::withdraw(engine, id, 1); }},
        {"control", [&](auto& id) { return port::control(engine, id, "k", "v"); }},
        {"resend_layout", [&](auto& id) { return port::resend_layout(engine, id); }},
        {"cancel_save", [&](auto& id) { return port::cancel_save(engine, id, 1); }},
    };
    // This view is opened without being brought live, so a true answer below means only that the
    // slot found it.
    open("open", make_viewer());
    for (const auto& [name, call] : slots) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call("never-opened"));
        EXPECT_FALSE(call("closed"));
        EXPECT_FALSE(call("OPEN"));  // ids match exactly
        EXPECT_TRUE(call("open"));
    }
    // This call returns nothing to compare. The test just needs it to come back for an unknown id.
    port::set_view_agent_activity(engine, "never-opened", true);
}

// The regions are left, top, right and bottom corners, not sizes: 10, 20, 110, 120 gives 100 by
// 100. With the bottom at 220 the region is cut at the picture's height of 192, leaving 192 - 20 =
// 172 rows.
TEST_F(AgentPort, CapturesComeAsPngOrJpegOfTheWholePictureOrTheRegionsCorners) {
    live_view("v1");
    struct Case {
        std::optional<port::Corners> region;
        bool jpeg;
        int32_t width, height;
    };
    const Case cases[] = {
        {std::nullopt, false, 320, 192},
        {std::nullopt, true, 320, 192},
        {port::Corners{10, 20, 110, 120}, false, 100, 100},
        {port::Corners{10, 20, 110, 220}, true, 100, 172},  // cut at the picture's bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jpeg);
        const auto shot = port::capture(engine, "v1", c.region, 4096, 80, c.jpeg);
        // Two layers are checked before the capture is read: the outer optional for the view, the
        // inner one for the picture.
        ASSERT_TRUE(shot && *shot);
        const port::Capture& cap = **shot;
        EXPECT_EQ(cap.mime, c.jpeg ? "image/jpeg" : "image/png");
        // Makes sure that the comparison of up to four signature bytes stays inside the buffer.
        ASSERT_GT(cap.bytes.size(), 4u);
        const uint8_t png[] = {0x89, 'P', 'N', 'G'}, jpeg[] = {0xff, 0xd8, 0xff};
        EXPECT_EQ(std::memcmp(cap.bytes.data(), c.jpeg ? jpeg : png, c.jpeg ? 3 : 4), 0);
        EXPECT_EQ(cap.width, c.width);
        EXPECT_EQ(cap.height, c.height);
        // The picture's size stays that of the whole picture even when a region was asked for. The
        // sequence number stays 1 because no new frame is fed between captures.
        EXPECT_EQ(cap.picture_width, 320);
        EXPECT_EQ(cap.picture_height, 192);
        EXPECT_EQ(cap.seq, 1u);
    }
    // A region wholly outside the picture gives the inner none.
    const auto outside = port::capture(engine, "v1", port::Corners{400, 0, 420, 20}, 64, 0, false);
    ASSERT_TRUE(outside);
    EXPECT_FALSE(*outside);
}

TEST_F(AgentPort, ThumbsAndGreyRegionsAreNeverEnlargedAndRefuseSidesTooLarge) {
    live_view("v1");
    struct Case {
        uint32_t n;
        int32_t width, height;  // 0: the inner none
    };
    // A limit of 192 scales the 320 by 192 picture by 0.6, and the height of 115.2 becomes 115. A
    // limit of 1000 exceeds the longer side, so the size stays as it is. Zero, 65536 and the
    // largest 32-bit value are refused.
    for (const Case c : {Case{192, 192, 115}, Case{1000, 320, 192}, Case{0, 0, 0},
                         Case{65536, 0, 0}, Case{UINT32_MAX, 0, 0}}) {
        SCOPED_TRACE(c.n);
        const auto thumb = port::thumb(engine, "v1", c.n);
        ASSERT_TRUE(thumb);
        ASSERT_EQ(thumb->has_value(), c.width != 0);
        if (!*thumb) continue;
        EXPECT_EQ((*thumb)->width, c.width);
        EXPECT_EQ((*thumb)->height, c.height);
        // One byte for each pixel, with no padding at the ends of rows.
        EXPECT_EQ((*thumb)->bytes.size(), size_t(c.width) * c.height);
    }
    // A region 64 wide and 32 high at (64, 64), held to 16 on its longer side, shrinks by four to
    // 16 by 8.
    const auto grey = port::gray(engine, "v1", 64, 64, 64, 32, 16);
    ASSERT_TRUE(grey && *grey);
    EXPECT_EQ((*grey)->width, 16);
    EXPECT_EQ((*grey)->height, 8);
    EXPECT_EQ((*grey)->picture_width, 320);
    EXPECT_EQ((*grey)->picture_height, 192);
    ASSERT_EQ((*grey)->bytes.size(), 16u * 8);
    EXPECT_NEAR((*grey)->bytes[0], 10, 1);
    // The region starts inside the picture but would reach 300 + 64 = 364, past the width of 320.
    // A grey region that crosses the edge is not cut, as a capture is, but gives the inner none.
    const auto outside = port::gray(engine, "v1", 300, 0, 64, 64, 16);
    ASSERT_TRUE(outside);
    EXPECT_FALSE(*outside);
}

TEST_F(AgentPort, ThePictureSequenceRisesAndInputIsAcknowledgedUpToTheNextNumber) {
    live_view("v1");
    const uint64_t first = port::picture_seq(engine, "v1").value();
    // A second frame is what makes the sequence number rise. It is compared with the earlier
    // reading, so the test does not depend on the starting value.
    feed(2, viewer_test::next_frame(40));
    run(2'000);
    EXPECT_GT(port::picture_seq(engine, "v1").value(), first);

    InputEvent key{};
    key.type = 3;
    key.key = 30;
    key.down = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(port::input(engine, "v1", key), 1);
    // Read after the three key events and before the network runs, so it marks the point that the
    // acknowledgement has to reach.
    const uint32_t next = port::input_next(engine, "v1").value();
    run(200'000);
    // Comparing the optional itself with a value also fails when the view is not found. The same
    // holds for the false expected of clip_pending.
    EXPECT_EQ(port::input_acked(engine, "v1"), next);
    EXPECT_EQ(port::clip_pending(engine, "v1"), false);
}

TEST_F(AgentPort, TheClipboardIsReadWholeAtAndPastItsFirstBuffer) {
    zv* v = live_view("v1");
    // Asked before any clipboard answer, so the view is found but the inner optional is empty.
    const auto said = port::clip_said(engine, "v1");
    ASSERT_TRUE(said);
    EXPECT_FALSE(*said);  // no answer yet
    ASSERT_TRUE(port::set_agent(engine, "v1", true, false));
    // The sizes sit on both sides of the first buffer: a short text, one byte less than
    // kClipBytes, exactly that many, and seven more.
    for (const size_t size :
         {size_t{5}, port::kClipBytes - 1, port::kClipBytes, port::kClipBytes + 7}) {
        SCOPED_TRACE(size);
        std::string text(size, 'a');
        // A distinct last byte makes a text that lost its end differ in content as well as in
        // length.
        text.back() = 'z';
        // Calls the viewer's configured callback directly, standing in for a clipboard that
        // arrives from the other side.
        viewer_cfg.on_clip(viewer_cfg.user, text.c_str());
        const auto read = port::clip(engine, "v1");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->text.size(), size);
        EXPECT_EQ(read->text, text);
        EXPECT_EQ(read->kind, 1);
    }
    // A two-byte character past the first buffer is not split.
    std::string wide(port::kClipBytes - 1, 'a');
    // The first byte of this character takes the last place of a kClipBytes buffer and the second
    // falls just past it, so a read that stopped at the buffer's end would return half a
    // character.
    wide += "\xc3\xa9";
    viewer_cfg.on_clip(viewer_cfg.user, wide.c_str());
    EXPECT_EQ(port::clip(engine, "v1")->text, wide);
    (void)v;
}

// Every wait uses the current time as its deadline, so it returns at once: Wake::timer means that
// nothing was pending.
TEST_F(AgentPort, TheActivityFlagWakesItsWatchersOnlyWhenItChanges) {
    const auto shared = open("v1", make_viewer());
    const auto now = [] { return base::SystemClock::instance().now_us(); };
    port::set_view_agent_activity(engine, "v1", false);  // the value it holds
    EXPECT_EQ(shared->signals->wait(now()), Wake::timer);
    port::set_view_agent_activity(engine, "v1", true);
    EXPECT_EQ(shared->signals->wait(now()), Wake::agent);
    EXPECT_TRUE(shared->signals->agent());
    // The wait before this one took the wake, and setting the same value again raises no new one,
    // so the next wait ends on its timer.
    port::set_view_agent_activity(engine, "v1", true);
    EXPECT_EQ(shared->signals->wait(now()), Wake::timer);
}

}  // namespace
