// A viewer context with the real decoder (libavcodec) and a headless view, on real threads,
// against the endpoint tool's host sending its still desktop picture, through the local
// rendezvous service.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "desk/zv.h"
#include "desk/zv_platform.h"
#include "platform/headless/view_widget.h"
#include "platform/linux_video.h"
#include "platform/thread_executor.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;

// Collects what the viewer's callbacks report while the watch on the main thread reads it. The
// event list is only touched under mu and the session flag is atomic, so neither side depends on
// which thread the other runs on.
struct Seen {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;
    std::atomic<bool> up{false};

    int count(const std::string& name, const std::string& text) {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& e : events) n += e.first == name && e.second == text ? 1 : 0;
        return n;
    }
};

TEST(ViewerLoopback, ThePatternHostsPictureReachesTheViewAtItsTargetSize) {
    itest::TempDir dir{"zv_loopback"};
    itest::RendezvousProcess rv(dir.sub("rv"));
    ASSERT_TRUE(rv.running());
    const std::string service = "127.0.0.1:" + std::to_string(rv.port());
    itest::ToolProcess host(HALVANE_ENDPOINT_BIN,
                            {"host", "--rv", service, "--state", dir.sub("host"),
                             "--password-stdin", "--pattern", "640x360"},
                            {}, "picture password");
    const std::string id_line =
        host.wait_line([](const std::string& l) { return l.rfind("status 1 ", 0) == 0; }, 20s);
    ASSERT_FALSE(id_line.empty());
    uint64_t target = 0;
    // The first nine characters are the "status 1 " prefix; skipping them keeps its digit 1 out of
    // the id. Other characters that are not digits are passed over, so "123 456 789" would give
    // 123456789.
    for (char c : id_line.substr(9))
        if (c >= '0' && c <= '9') target = target * 10 + uint64_t(c - '0');

    platform::ThreadExecutor executor;
    // Shared between the test and the widget made by the factory below, so what the view last
    // showed can still be read after the main loop has ended.
    auto record = std::make_shared<platform::headless::ViewRecord>();
    desk::ViewerPlatform p;
    p.executor = &executor;
    p.video = &platform::linux_video_backend();
    p.sound_decoder = [] { return platform::make_sound_decoder(); };
    p.view_widget = [record] {
        return std::make_unique<platform::headless::HeadlessViewWidget>(record);
    };
    desk::zv_use_platform(p);

    Seen seen;
    // Kept in a named string because the config holds only its c_str() pointer, and zv_new reads
    // the config later, from the posted task.
    const std::string state = dir.sub("viewer");
    ViewerConfig c{};
    c.rendezvous_host = "127.0.0.1";
    c.rendezvous_port = rv.port();
    c.state_dir = state.c_str();
    c.user = &seen;
    c.session_cb = [](void* u, int32_t up) { static_cast<Seen*>(u)->up = up != 0; };
    c.event_cb = [](void* u, const char* n, const char* t) {
        auto* s = static_cast<Seen*>(u);
        std::lock_guard lock(s->mu);
        s->events.emplace_back(n, t);
    };
    // Half the picture's size: the pipeline scales it for the view.
    platform::headless::HeadlessWindow window{{320, 180}, 1, true};
    zv* v = nullptr;
    // Stays -1 unless the connect call is reached, so the check for 0 at the end also proves the
    // call was made.
    int connected = -1;
    uint64_t size_at = 0;
    const uint64_t deadline = executor.clock().now_us() + 20'000'000;
    // Nothing here runs until run_main below; the locals it captures by reference must therefore
    // outlive that call.
    executor.post_main([&] {
        v = zv_new(&c);
        if (v == nullptr) return executor.quit_main();
        zv_show(v, &window, 0, 0, 320, 180);
        ConnectArgs args{};
        args.target = target;
        args.password = "picture password";
        connected = zn_ep_connect_with(zv_ep(v), &args);
    });
    // Watches on the main thread: a second after the first "size", or at the deadline, it ends.
    std::function<void()> watch = [&] {
        // Polls every 20 ms by posting itself again. size_at is 0 until the first "size" event is
        // seen: if that is at 3.0 s, the loop ends at the first poll after 4.0 s, which leaves a
        // second for pictures to arrive. Without the event it ends after 20 s and the checks below
        // fail.
        const uint64_t now = executor.clock().now_us();
        if (size_at == 0 && seen.count("size", "640x360") > 0) size_at = now;
        if ((size_at != 0 && now > size_at + 1'000'000) || now > deadline)
            return executor.quit_main();
        executor.post_main_after(20'000, watch);
    };
    executor.post_main_after(20'000, watch);
    executor.run_main();

    ASSERT_NE(v, nullptr);
    EXPECT_EQ(0, connected);
    EXPECT_TRUE(seen.up.load());
    // Exactly one: a size reported again for an unchanged picture fails here too.
    EXPECT_EQ(1, seen.count("size", "640x360"));
    EXPECT_GT(desk::zv_pictures_shown(v), 30u);  // a second of 60 a second, with room
    ASSERT_NE(record->contents, nullptr);
    EXPECT_EQ(320, record->contents->width);
    EXPECT_EQ(180, record->contents->height);
    EXPECT_EQ(platform::PictureFilter::kNearest, record->filter);
    EXPECT_EQ(0, zv_close(v));
    EXPECT_EQ(0, zv_free_checked(v));
}

}  // namespace
