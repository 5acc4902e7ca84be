// A gamepad across two real endpoints on loopback through the local rendezvous service: the
// tool's --rumble host and its --virtual-pad viewer (a viewer context over SDL's controllers).
// The virtual gamepad's state reaches the host's on_pad with y growing upward, and the host's
// rumble order reaches the gamepad with strengths x 257, followed by a stop.
#include <gtest/gtest.h>

#include <string>

#include "rendezvous_process.h"
#include "support/build_path.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;

bool starts_with(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

TEST(PadTool, TheViewersGamepadReachesTheHostAndItsRumbleComesBack) {
    itest::TempDir dir{"pad_tool"};
    itest::RendezvousProcess rv(dir.sub("rv"));
    ASSERT_TRUE(rv.running());
    const std::string service = "127.0.0.1:" + std::to_string(rv.port());
    itest::ToolProcess host(HALVANE_ENDPOINT_BIN,
                            {"host", "--rv", service, "--state", dir.sub("host"),
                             "--password-stdin", "--ask", "accept", "--rumble", "40:200:300"},
                            {}, "pad password");
    const std::string id_line =
        host.wait_line([](const std::string& l) { return starts_with(l, "status 1 "); }, 20s);
    ASSERT_FALSE(id_line.empty());
    itest::ToolProcess viewer(
        HALVANE_ENDPOINT_BIN,
        {"viewer", "--rv", service, "--state", dir.sub("viewer"), "--target", id_line.substr(9),
         "--password-stdin", "--virtual-pad", "a,start,lefty=-32768", "--for", "20"},
        {}, "pad password");
    // Menu (start) 0x0010 and A 0x1000; SDL's raw -32768 on the y axis is full up.
    const std::string pad = host.wait_line(
        [](const std::string& l) {
            return l == "pad buttons=0x1010 lt=0 rt=0 lx=0 ly=32767 rx=0 ry=0";
        },
        20s);
    EXPECT_FALSE(pad.empty());
    EXPECT_FALSE(
        host.wait_line([](const std::string& l) { return l == "control pad-on 1"; }, 5s).empty());
    const std::string sent =
        host.wait_line([](const std::string& l) { return starts_with(l, "rumble sent "); }, 10s);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.size() > 12 && sent.substr(sent.size() - 13) == " 1 40 200 300") << sent;
    EXPECT_FALSE(
        viewer
            .wait_line(
                [](const std::string& l) { return l == "virtual rumble low=10280 high=51400"; },
                10s)
            .empty());
    EXPECT_FALSE(
        viewer
            .wait_line([](const std::string& l) { return l == "virtual rumble low=0 high=0"; }, 10s)
            .empty());
    // The neutral half of the cycle reaches the host too.
    EXPECT_FALSE(host.wait_line(
                         [](const std::string& l) {
                             return l == "pad buttons=0x0000 lt=0 rt=0 lx=0 ly=0 rx=0 ry=0";
                         },
                         5s)
                     .empty());
}

}  // namespace
