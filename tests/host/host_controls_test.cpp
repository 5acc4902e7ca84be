// The host's answers to the viewer's controls and its own messages: permissions and identity,
// the clipboard bridge's status, the wallpaper, the game watch, drops and drags out.
#include <fstream>
#include <thread>

#include "host_parts.h"
#include "host_sim.h"
#include "platform/image_codec.h"
#include "zh_state.h"

namespace hosttest {
namespace {

using namespace std::chrono_literals;

// Drives a running host over the simulated network and checks what comes back to the viewer, what
// is logged and what state the host keeps. A test begins with a session already up and the
// controls of its start cleared, so the lists it reads hold what the test caused. Questions go out
// through ask, which also runs the virtual time the answer needs to come back. Changes around the
// host are made in facts, boards and a11y, followed by a run in which the host can notice them.
// Work on real threads needs wait_real instead.
class HostControls : public HostSim {
  protected:
    void SetUp() override {
        start_host();
        bring_up();
        run(10 * kMs);
        viewer_seen.controls.clear();
    }
    void ask(const char* name, const char* value = "1") {
        zn_ep_send_control(viewer, name, value);
        run(20 * kMs);
    }
    // Runs virtual time while real time passes too (for work on threads of its own).
    bool wait_real(const std::function<bool()>& pred, std::chrono::seconds limit = 10s) {
        // The limit is on the real clock: a turn adds 10 ms of virtual time but sleeps only about
        // 2 ms, so a virtual limit would run out too early.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            run(10 * kMs);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
};

TEST_F(HostControls, PermsAnswersRightsThenIdentityInOrder) {
    ask("perms?");
    // The list is exact, so a control added, dropped or moved in the answer fails here.
    EXPECT_EQ(control_names(), (std::vector<std::string>{"input", "clipboard", "version", "os",
                                                         "device", "displays", "mouse", "pad"}));
    EXPECT_EQ(controls("os"), std::vector<std::string>{"linux"});
    EXPECT_EQ(controls("pad"), std::vector<std::string>{"none"});
    ask("ctrl-alt-del", "");
    EXPECT_EQ(controls("ctrl-alt-del"), std::vector<std::string>{"cannot"});
    // Neither name may add an answer: the count stays at nine, eight from perms? and the one
    // cannot. The capital in Perms? shows that names are matched by case.
    ask("crisp");
    ask("Perms?");
    EXPECT_EQ(control_names().size(), 9u) << "ignored names get no answer";
}

TEST_F(HostControls, ClipAskRepeatsTheLastStatusOrNone) {
    ask("clip?");
    EXPECT_EQ(controls("clip-set"), std::vector<std::string>{"none"});
    zn_ep_send_clip(viewer, "abc");
    // The second status comes unasked, once the viewer's text has arrived.
    ASSERT_TRUE(run_until([&] { return controls("clip-set").size() == 2; }, kS));
    EXPECT_EQ(boards.at("")->text(), "abc");
    ask("clip?");
    EXPECT_EQ(controls("clip-set"),
              (std::vector<std::string>{"none", "text 1a47e90b", "text 1a47e90b"}));
}

TEST_F(HostControls, VideoOffTwiceLogsOnceAndOnAsksForAKeyFrame) {
    ask("video", "off");
    ask("video", "off");
    EXPECT_EQ(host->video_paused.load(), 1);
    // Cleared so that the 1 read below can come only from switching the video on.
    host->key_frame_wanted = 0;
    ask("video", "on");
    EXPECT_EQ(host->key_frame_wanted.load(), 1);
    int background = 0;
    for (const auto& [tag, text] : logs)
        background += text.find("in the background") != std::string::npos;
    EXPECT_EQ(background, 1);
}

// A JPEG of w x h whose EXIF data says it is shown turned a quarter clockwise.
std::string turned_jpeg(int w, int h) {
    // The picture is one flat tone, since only its size and orientation are checked.
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 200), jpeg;
    EXPECT_TRUE(platform::encode_jpeg(pixels.data(), w, h, size_t(w) * 4,
                                      platform::PixelLayout::kRgba, 90, &jpeg));
    const uint8_t app1[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0,    0, 'I', 'I',
                            42,   0,    8, 0,  0,   0,   1,   0,   0x12, 1, 3,   0,
                            1,    0,    0, 0,  6,   0,   0,   0,   0,    0, 0,   0};
    // The block goes in behind the first two bytes, because a JPEG has to open with its start
    // marker. The pixels stay as encoded, so only a reader that heeds the EXIF data turns them.
    jpeg.insert(jpeg.begin() + 2, std::begin(app1), std::end(app1));
    return std::string(jpeg.begin(), jpeg.end());
}

TEST_F(HostControls, WallpaperIsASmallJpegTurnedUpright) {
    test_support::TempDir dir;
    const std::string path = dir.sub("wall.jpg");
    std::ofstream(path, std::ios::binary) << turned_jpeg(1600, 800);
    facts->picture = platform::WallpaperFile{path, "1"};
    // The host from SetUp started before the picture was set, so it has to be replaced.
    stop_host();
    start_host();  // the host start takes the facts and makes the first picture
    bring_up();
    // The question is repeated each turn, so one asked before the picture is ready does no harm.
    ASSERT_TRUE(wait_real([&] {
        ask("wallpaper?");
        return !viewer_seen.blobs.empty();
    }));
    const auto& [kind, bytes] = viewer_seen.blobs.back();
    EXPECT_EQ(kind, 2);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    platform::ImageSize size;
    ASSERT_TRUE(platform::image_size(bytes, &size));
    // A quarter turn makes 1600x800 into 800x1600, and 640 for the longer side gives 320x640.
    // Without the turn it would be 640x320.
    EXPECT_EQ(size.width, 320) << "turned upright, then the longest side 640";
    EXPECT_EQ(size.height, 640);

    uint8_t own[64 * 1024];
    // The result is the number of bytes written, or 0 when the buffer cannot hold the picture.
    const size_t n = zh_own_wallpaper(own, sizeof own);
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(platform::image_size({own, n}, &size));
    EXPECT_EQ(size.height, 480) << "the application's own is 480 at most";
    EXPECT_EQ(zh_own_wallpaper(own, 10), 0u) << "too little room";
}

TEST_F(HostControls, TheGameWatchTellsOfAHiddenPointerAndTheFrontApplication) {
    run(kS);
    EXPECT_TRUE(controls("game-front").empty())
        << "nothing in front was said at the start, and once";
    facts->hidden = true;
    run(kS);
    EXPECT_EQ(controls("mouse"), std::vector<std::string>{"held"});
    EXPECT_TRUE(logged("a program hides the pointer (a game): the viewer sends moves"));
    facts->front = platform::FrontWindow{
        "Game", "Level 1", "/home/u/.local/share/Steam/steamapps/common/G/g", true, 0, {}};
    run(kS);
    // Tabs separate the fields. The third is sent though empty, so a reader can split by position.
    // The program's path is not part of the value.
    EXPECT_EQ(controls("game-front").back(), "Game\tLevel 1\t\tFHS");
    facts->hidden = false;
    run(kS);
    // Only changes are sent: the pointer stayed hidden through two runs, yet there is a single
    // held.
    EXPECT_EQ(controls("mouse"), (std::vector<std::string>{"held", "free"}));
    // The watch ends with the session.
    bring_down();
    // A watch still running would add a third mouse value here.
    facts->hidden = true;
    run(2 * kS);
    EXPECT_EQ(controls("mouse").size(), 2u);
}

TEST_F(HostControls, FilesDraggedOutAfterTheLeftButtonWentDownGoToTheViewer) {
    test_support::TempDir dir;
    const std::string file = dir.sub("a.txt");
    std::ofstream(file) << "a";
    ASSERT_TRUE(run_until([&] { return zn_fx_peer(host_ep) == 1; }, 6 * kS));
    inject(button(1, true, 10, 10));
    run(10 * kMs);
    ASSERT_TRUE(boards.count("XdndSelection"));
    // The same question is asked before and after files are put on the drag selection, and only
    // the second may set drag_out.
    ask("drag-out");
    EXPECT_EQ(host->drag_out.load(), 0) << "nothing was dragged since the press";
    boards.at("XdndSelection")->copy_files({file});
    ask("drag-out");
    EXPECT_EQ(host->drag_out.load(), 1) << "offered and announced";
    input->events.clear();
    ask("drag-taken");
    EXPECT_EQ(host->drag_out.load(), 0);
    // The viewer now carries the drag, so the button pressed above must not stay down on this
    // side.
    EXPECT_EQ(host->input.held[1], 0) << "the left button went up here";
    EXPECT_TRUE(
        logged("files dragged out of the picture: the viewer carries the drag on, it ends here"));
}

TEST_F(HostControls, DroppedFilesGoIntoTheFolderUnderThePointerElseTheDesktop) {
    test_support::TempDir dir;
    a11y->element = platform::ElementAt{"Files", "frame", "file://" + dir.path()};
    zn_fx_offer_info offer{7, 2, 10, 20, "", 0, nullptr};
    desk::on_fx_offer(host, &offer);
    run(10 * kMs);
    ASSERT_EQ(a11y->asked.size(), 1u);
    EXPECT_TRUE(logged("files dropped on the picture go into the folder there"));
    // With neither an element under the pointer nor a desktop folder, this one offer logs both the
    // fallback and the refusal.
    a11y->element.reset();
    facts->desktop.reset();
    desk::on_fx_offer(host, &offer);
    run(10 * kMs);
    EXPECT_TRUE(logged("files dropped on the picture go onto the desktop"));
    EXPECT_TRUE(logged("files dropped on the picture are not taken (-1)"))
        << "no Desktop folder either";
}

}  // namespace
}  // namespace hosttest
