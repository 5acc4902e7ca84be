// The clipboard bridge between two endpoints: texts both ways with their acknowledgements, what
// is never sent, pictures promised and pulled when pasted.
#include <fstream>

#include "clip_session.h"
#include "desk/clip_text.h"
#include "platform/pictures.h"
#include "support/temp_dir.h"

namespace {

using cliptest::ClipSession;

class Bridge : public ClipSession {};

TEST_F(Bridge, ATextCopiedOnTheViewerIsTheHostsAndAcknowledged) {
    viewer_.board->copy_text("abc");
    ASSERT_TRUE(wait([&] { return viewer_.saw_control("clip-set", "text 1a47e90b"); }));
    EXPECT_EQ(host_.board->text(), "abc");
    EXPECT_EQ(clip_waiting(viewer_.clip), 0) << "acknowledged";
    // The host does not send back what it just received.
    run_for(1'500'000);
    EXPECT_EQ(viewer_.clip_count(), 0u);

    // "clip?" repeats the last status.
    zn_ep_send_control(viewer_.ep, "clip?", "1");
    ASSERT_TRUE(wait([&] {
        std::lock_guard hold(viewer_.mu);
        return viewer_.controls.size() == 2;
    }));
    EXPECT_TRUE(viewer_.saw_control("clip-set", "text 1a47e90b"));
}

TEST_F(Bridge, ClipAskBeforeAnyPutAnswersNone) {
    zn_ep_send_control(viewer_.ep, "clip?", "1");
    EXPECT_TRUE(wait([&] { return viewer_.saw_control("clip-set", "none"); }));
}

TEST_F(Bridge, TheSameTextCopiedTwiceGoesTwiceAndAConcealedOneNever) {
    host_.board->copy_text("twice");
    ASSERT_TRUE(wait([&] { return viewer_.clip_count() == 1; }));
    host_.board->copy_text("twice");
    ASSERT_TRUE(wait([&] { return viewer_.clip_count() == 2; }));
    host_.board->copy_text("hunter2", /*concealed=*/true);
    run_for(2'000'000);
    EXPECT_EQ(viewer_.clip_count(), 2u);
    EXPECT_EQ(viewer_.board->text(), "twice");
}

TEST_F(Bridge, NothingCrossesWhileNotAllowedOrHeld) {
    clip_allow(viewer_.clip, 0);
    viewer_.board->copy_text("not allowed");
    run_for(1'500'000);
    clip_allow(viewer_.clip, 1);
    run_for(1'500'000);
    EXPECT_EQ(host_.clip_count(), 0u) << "a change made while not allowed is never sent";

    EXPECT_EQ(clip_hold(host_.clip, 1), 0);
    viewer_.board->copy_text("held");
    ASSERT_TRUE(wait(
        [&] { return viewer_.saw_control("clip-set", desk::clip_text_status("held", false)); }));
    EXPECT_FALSE(host_.board->text());
}

TEST_F(Bridge, APasteFailedHereIsAcknowledgedAsFailed) {
    host_.board->accept_writes = false;
    viewer_.board->copy_text("abc");
    EXPECT_TRUE(wait([&] { return viewer_.saw_control("clip-set", "text 1a47e90b failed"); }));
    EXPECT_EQ(clip_waiting(viewer_.clip), 0) << "a failed put acknowledges too";
}

TEST_F(Bridge, ACopyMadeDuringTheReadIsReadNext) {
    host_.board->hold_reads = true;
    host_.board->copy_text("first");
    ASSERT_TRUE(wait([&] { return clip_waiting(host_.clip) == 1; }));
    host_.board->copy_text("second");
    host_.board->hold_reads = false;
    host_.board->finish_reads();
    ASSERT_TRUE(wait([&] { return viewer_.clip_count() == 1; }));
    run_for(1'000'000);
    std::lock_guard hold(viewer_.mu);
    EXPECT_EQ(viewer_.clips, std::vector<std::string>{"second"});
}

TEST_F(Bridge, APictureIsPromisedAndPulledOnlyWhenPasted) {
    ASSERT_TRUE(wait([&] { return zn_fx_peer(host_.ep) == 1; }));
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.resize(200'000, 7);
    host_.board->copy_picture(png, /*png=*/true, "a caption");
    ASSERT_TRUE(wait([&] { return viewer_.board->promised(); }));
    EXPECT_EQ(viewer_.board->text(), "a caption");
    EngineStats before{};
    zn_ep_get_stats(viewer_.ep, &before);
    EXPECT_LT(before.file_bytes_received, png.size()) << "nothing crosses before the paste";
    EXPECT_EQ(viewer_.board->paste_picture(), png);
    EXPECT_EQ(viewer_.board->paste_picture(), png) << "a pasted picture is kept";
    EngineStats after{};
    zn_ep_get_stats(viewer_.ep, &after);
    EXPECT_LT(after.file_bytes_received, 2 * png.size()) << "and not pulled twice";
}

TEST_F(Bridge, APictureOfferWhileNotAllowedIsRefusedWithItsStatus) {
    ASSERT_TRUE(wait([&] { return zn_fx_peer(viewer_.ep) == 1; }));
    clip_allow(host_.clip, 0);
    const std::string path = dir_.sub("pic.png");
    std::ofstream(path) << "\x89PNG\r\n\x1a\nrest";
    uint32_t offer = 0;
    ASSERT_EQ(clip_fx_picture(viewer_.ep, path.c_str(), &offer), 0);
    EXPECT_TRUE(wait(
        [&] { return viewer_.saw_control("clip-set", desk::clip_offer_status(offer, false)); }));
    EXPECT_EQ(host_.board->writes(), 0);
}

}  // namespace
