// The host's sound played out: the endpoint tool's host sends a 1 kHz tone through the local
// rendezvous service, the tool's viewer plays it through the viewer's sound object into a private
// PulseAudio server, whose sink monitor must then carry the tone and little else; without a
// server the viewer says it had no output. The viewer shown in a window counts its sound too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rendezvous_process.h"
#include "support/build_path.h"
#include "support/pulse_daemon.h"
#include "support/pulse_recorder.h"
#include "support/tone_power.h"
#include "support/xvfb_server.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;

bool starts_with(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

struct Summary {
    unsigned long long packets = 0, decoded = 0;
    std::string output;
};

// Runs the tool's viewer with --sound (and the extra flag, if any) for a while; its summary line.
Summary play(const std::string& service, const std::string& state, const std::string& target,
             const std::vector<std::string>& env, const std::string& extra = "") {
    std::vector<std::string> args = {"viewer",  "--rv",     service, "--state",
                                     state,     "--target", target,  "--password-stdin",
                                     "--sound", "--for",    "2.5"};
    if (!extra.empty()) args.push_back(extra);
    itest::ToolProcess viewer(HALVANE_ENDPOINT_BIN, args, env, "tone password");
    const std::string line =
        viewer.wait_line([](const std::string& l) { return starts_with(l, "sound "); }, 30s);
    EXPECT_EQ(0, viewer.wait_exit(10s));
    Summary s;
    char output[16] = {};
    EXPECT_EQ(3, std::sscanf(line.c_str(), "sound packets=%llu decoded=%llu output=%15s",
                             &s.packets, &s.decoded, output))
        << line;
    s.output = output;
    return s;
}

TEST(SoundTool, TheHostsToneComesOutOfTheViewersSoundServer) {
    test_support::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    itest::TempDir dir{"zv_sound"};
    itest::RendezvousProcess rv(dir.sub("rv"));
    ASSERT_TRUE(rv.running());
    const std::string service = "127.0.0.1:" + std::to_string(rv.port());
    itest::ToolProcess host(
        HALVANE_ENDPOINT_BIN,
        {"host", "--rv", service, "--state", dir.sub("host"), "--password-stdin", "--tone", "1000"},
        {}, "tone password");
    const std::string id_line =
        host.wait_line([](const std::string& l) { return starts_with(l, "status 1 "); }, 20s);
    ASSERT_FALSE(id_line.empty());
    const std::string target = id_line.substr(9);

    std::vector<float> heard;
    {
        test_support::PulseRecorder monitor(pulse.server(), pulse.kMonitor);
        ASSERT_TRUE(monitor.ok());
        const Summary s = play(service, dir.sub("viewer"), target, {pulse.env()});
        EXPECT_EQ("pulse", s.output);
        EXPECT_GT(s.packets, 100u);
        EXPECT_GT(s.decoded, 50u);
        heard = monitor.left();
    }
    // 20 ms windows where the tone plays: 1 kHz (give or take the jitter buffer's resampling)
    // stands at least 100 times above 1.5 kHz.
    constexpr size_t kWindow = 960;
    size_t loud = 0, clean = 0;
    for (size_t at = 0; at + kWindow <= heard.size(); at += kWindow) {
        const double tone = test_support::tone_power(heard.data() + at, kWindow, 1000);
        if (tone < 1000) continue;  // silence before and after
        ++loud;
        if (tone >= 100 * test_support::tone_power(heard.data() + at, kWindow, 1500)) ++clean;
    }
    // A loaded machine may starve the player for a moment (a concealed or faded window).
    EXPECT_GT(loud, 25u) << heard.size() << " samples heard";
    EXPECT_GE(clean * 10, loud * 9) << clean << " of " << loud << " windows clean";

    // No server: the packets are counted and nothing plays.
    const Summary none =
        play(service, dir.sub("viewer2"), target, {"PULSE_SERVER=unix:" + dir.sub("no-such.sock")});
    EXPECT_EQ("none", none.output);
    EXPECT_GT(none.packets, 0u);

    // The full viewer context with its window plays through its own sound object and says so too.
    test_support::XvfbServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    const Summary shown = play(service, dir.sub("viewer3"), target,
                               {pulse.env(), "DISPLAY=" + x.display()}, "--show");
    EXPECT_EQ("pulse", shown.output);
    EXPECT_GT(shown.packets, 100u);
    // Decoding follows the sound server's pulls, which with a window to start as well can begin
    // late in the short run on a loaded machine; how much plays is the first run's to check.
    EXPECT_GT(shown.decoded, 0u);
}

}  // namespace
