// Screen and sound capture on virtual time: display choice and picture size, late answers,
// key frames on an idle screen, failures that end the session, and sound laid out on its clock.
#include "host_capture.h"
#include "host_sim.h"
#include "platform/headless/sound_source.h"
#include "zh_state.h"

namespace hosttest {
namespace {

using platform::DisplayInfo;
using platform::FrameStatus;

TEST(CaptureGeometry, PictureSizeIsAtMostTheWidthAndEven) {
    struct Case {
        int w, h, max;
        int want_w, want_h;
    };
    // A max of 0 stands for 1920. Smaller pictures are not enlarged, only made even (1281x721
    // gives 1280x720). An odd max goes down too: 3000x2000 at 1001 gives 1000 wide, and 2000 *
    // 1000 / 3000 = 666.7 is cut to 666.
    const Case cases[] = {
        {5120, 2880, 0, 1920, 1080},    {5120, 2880, 1920, 1920, 1080},
        {1920, 1080, 1920, 1920, 1080}, {1366, 768, 1920, 1366, 768},
        {1281, 721, 1920, 1280, 720},   {3000, 2000, 1001, 1000, 666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " max " << c.max);
        const desk::PictureSize s = desk::picture_size(c.w, c.h, c.max);
        EXPECT_EQ(s.width, c.want_w);
        EXPECT_EQ(s.height, c.want_h);
    }
}

TEST(CaptureGeometry, MainDisplayFirstThenByPosition) {
    std::vector<DisplayInfo> d = {{{1920, 0, 10, 10}, false, "c"},
                                  {{0, 500, 10, 10}, false, "b"},
                                  {{0, 0, 10, 10}, false, "a"},
                                  {{3840, 0, 10, 10}, true, "main"}};
    // The main display wins although it lies farthest right; the rest go by x first and then by y,
    // which puts b before c.
    desk::sort_displays(d);
    std::string order;
    for (const auto& x : d) order += x.name + " ";
    EXPECT_EQ(order, "main a b c ");
}

class Capture : public HostSim {
  protected:
    // Leaves each test with a stream that runs and has made no frame yet, so the frame counts
    // start from zero.
    void SetUp() override {
        start_host();
        bring_up();
        ASSERT_TRUE(run_until([&] { return screen->running(); }, 100 * kMs));
        run(10 * kMs);
    }
    size_t frames() const { return viewer_seen.frames.size(); }
    void push_and_run(FrameStatus s) {
        screen->push(s);
        run(20 * kMs);
    }
};

TEST_F(Capture, AnIndexPastTheDisplaysCapturesTheMainOne) {
    screen->display_list = {{{1920, 0, 1280, 720}, false, "right"},
                            {{0, 0, 1920, 1080}, true, "main"}};
    // Index 3 of two displays falls back to 0, and 0 is "main" because the list is sorted first,
    // although the fake lists it second.
    host->display_index = 3;
    viewer_seen.controls.clear();
    {
        std::lock_guard<std::recursive_mutex> hold(host_ep->lock);
        desk::host_main(host, [](zh* h) { desk::restart_capture(h); });
    }
    run(10 * kMs);
    EXPECT_EQ(screen->config().display.name, "main");
    EXPECT_EQ(controls("displays"), std::vector<std::string>{"2 0 0"});
    EXPECT_EQ(host->display_index, 0);
}

TEST_F(Capture, AnswerThatComesAfterAStopStartsNothing) {
    const int starts = screen->starts;
    // Start and stop sit in one job, so the answer about the displays can only come after the
    // stop; a late answer must not start the stream.
    executor->post_main([h = host] {
        h->capture->start_with_width(h, 640);
        h->capture->stop();
    });
    run(10 * kMs);
    EXPECT_EQ(screen->starts, starts);
}

TEST_F(Capture, IdleScreenMakesAFrameOnlyWhenAKeyFrameIsOwed) {
    push_and_run(FrameStatus::kComplete);
    ASSERT_EQ(frames(), 1u);
    push_and_run(FrameStatus::kIdle);
    EXPECT_EQ(frames(), 1u);
    host->key_frame_wanted = 1;
    push_and_run(FrameStatus::kIdle);
    ASSERT_EQ(frames(), 2u);
    EXPECT_EQ(viewer_seen.frame_flags[1] & 1, 1u);
    push_and_run(FrameStatus::kComplete);
    EXPECT_EQ(viewer_seen.frame_flags[2] & 1, 0u);
}

TEST_F(Capture, AKeyFrameTakenByAFrameThatWasNotEncodedIsStillOwed) {
    push_and_run(FrameStatus::kComplete);
    video.refuse_encoders = true;
    host->capture->stop();  // the next stream needs a new encoder
    executor->post_main([h = host] { desk::restart_capture(h); });
    run(10 * kMs);
    host->key_frame_wanted = 1;  // the viewer asks for one
    push_and_run(FrameStatus::kComplete);
    // The frame that could not be encoded gave the request back, so the next frame, even an idle
    // one, is made and is a key frame.
    EXPECT_EQ(host->key_frame_wanted, 1);
    video.refuse_encoders = false;
    push_and_run(FrameStatus::kIdle);
    ASSERT_EQ(frames(), 2u);
    EXPECT_EQ(viewer_seen.frame_flags[1] & 1, 1u);
}

TEST_F(Capture, PausedVideoSendsNoPictures) {
    host->video_paused = 1;
    push_and_run(FrameStatus::kComplete);
    EXPECT_EQ(frames(), 0u);
}

TEST_F(Capture, DisplayChangeRestartsTheStream) {
    screen->change_displays();
    run(10 * kMs);
    EXPECT_EQ(screen->starts, 2);
    EXPECT_TRUE(screen->running());
}

TEST_F(Capture, FailuresEndTheSessionWithTheirLine) {
    screen->end("the display went away");
    run(10 * kMs);
    EXPECT_TRUE(logged("capture stopped: the display went away"));
    EXPECT_FALSE(host_up());
}

TEST_F(HostSim, NoScreenOrAFailedStartEndsTheSession) {
    struct Case {
        const char* name;
        std::string no_screen, refuse;
        const char* line;
    };
    const Case cases[] = {
        {"no screen", "cannot open :9", "", "no screen to capture: cannot open :9"},
        {"no displays", "", "", "no screen to capture: no displays"},
        {"refused", "", "no shared memory", "capture output: no shared memory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen->no_screen = c.no_screen;
        screen->refuse = c.refuse;
        screen->display_list.clear();
        // Only the refused case has a display, so it gets as far as the stream's start; the other
        // two end before that.
        if (c.refuse.size()) screen->display_list = {{{0, 0, 640, 360}, true, "d"}};
        start_host();
        bring_up();
        run(20 * kMs);
        EXPECT_TRUE(logged(c.line));
        EXPECT_FALSE(host_up());
        // Each case has a host of its own, and the cleared log keeps an earlier case's line from
        // passing for this one's.
        stop_host();
        logs.clear();
    }
}

TEST_F(HostSim, OwnWindowsOnlyWithoutAnyCapturesNothingAndKeepsTheSession) {
    setenv("ZENTRA_CAPTURE_SELF", "1", 1);
    screen->own_windows = false;
    start_host();
    // The variable is read while the host starts; it goes away at once so that later tests in this
    // process capture as usual.
    unsetenv("ZENTRA_CAPTURE_SELF");
    bring_up();
    run(20 * kMs);
    EXPECT_TRUE(logged("no own windows to capture: nothing is captured (test)"));
    EXPECT_EQ(screen->starts, 0);
    EXPECT_TRUE(host_up());
}

class Sound : public Capture {
  protected:
    std::vector<uint32_t> seqs() const {
        std::vector<uint32_t> out;
        for (const auto& a : viewer_seen.audio) out.push_back(a.first);
        return out;
    }
    // The position is the block's place on the sound's clock, counted in frames; a packet is 480
    // of them.
    void push(int frames, int64_t position, float value = 0.25f) {
        ASSERT_TRUE(sound->push(frames, position, value));
        run(5 * kMs);
    }
};

TEST_F(Sound, AGapBecomesSilenceSoPacketNumbersStayContinuous) {
    // The first block's position becomes the zero of the packet count, so 10'000 is not a gap.
    push(480, 10'000);
    push(480, 10'000 + 480 + 720);  // 15 ms missing
    // 480 | 720 of silence, 240 of the block | the block's last 240 waiting.
    EXPECT_EQ(seqs(), (std::vector<uint32_t>{0, 2}));  // packet 1 is silent: numbered, not sent
    push(240, 10'000 + 480 + 720 + 480);
    EXPECT_EQ(seqs(), (std::vector<uint32_t>{0, 2, 3}));
}

TEST_F(Sound, ABlockInsideAPacketIsPaddedToItsEndFirst) {
    push(300, 0);
    push(480, 300 + 1000);  // 180 frames finish packet 0, 820 more of silence
    // Packet 0 is partly sound; then the stream realigns on the 480 grid.
    push(480, 300 + 1000 + 480);
    EXPECT_EQ(seqs().front(), 0u);
    for (size_t i = 1; i < seqs().size(); ++i) EXPECT_GT(seqs()[i], seqs()[i - 1]);
    // The sound ends at frame 2260, which is four full packets and 340 frames waiting, so the last
    // number is 3. Packet 1 is all silence and leaves a hole in the numbers.
    EXPECT_EQ(seqs().back(), uint32_t((300 + 1000 + 480 + 480) / 480 - 1));
}

TEST_F(Sound, QuietPacketsAreNotSentAndOverlapIsSkipped) {
    push(480, 0, 0.0004f);
    EXPECT_TRUE(seqs().empty());
    // Packet 0 was too quiet to send but still took its number. This block covers 240 to 719, so
    // only 480 to 719 is new, and the next push fills packet 1.
    push(480, 240);  // its first 240 frames were already there
    push(240, 720);
    EXPECT_EQ(seqs(), (std::vector<uint32_t>{1}));
    EXPECT_FLOAT_EQ(platform::headless::scripted_sample(viewer_seen.audio[0].second.data(),
                                                        viewer_seen.audio[0].second.size()),
                    0.25f);
}

TEST_F(Sound, ANewSessionStartsItsPacketsAtZero) {
    push(960, 5'000);
    EXPECT_EQ(seqs(), (std::vector<uint32_t>{0, 1}));
    bring_down();
    viewer_seen.audio.clear();
    bring_up();
    ASSERT_TRUE(run_until([&] { return sound->running(); }, 100 * kMs));
    // The new session takes its zero from this block, whatever position the last session had
    // reached.
    push(480, 99'000);
    EXPECT_EQ(seqs(), std::vector<uint32_t>{0});
    // One reset for each of the two sessions.
    EXPECT_EQ(encoder->resets, 2);
}

TEST_F(Sound, WrongFormatIsDroppedAndNoServerLeavesTheVideo) {
    // The fake accepts the block, so it is the host that drops it for its 44100 Hz rate.
    ASSERT_TRUE(sound->push(480, 0, 0.5f, 2, 44100));
    run(5 * kMs);
    EXPECT_TRUE(viewer_seen.audio.empty());
    sound->refuse = "no sound server";
    // A display change restarts the capture, which makes the host try the sound again and meet the
    // refusal.
    screen->change_displays();
    run(10 * kMs);
    EXPECT_TRUE(logged("no sound: no sound server"));
    push_and_run(FrameStatus::kComplete);
    EXPECT_EQ(frames(), 1u);
}

}  // namespace
}  // namespace hosttest
