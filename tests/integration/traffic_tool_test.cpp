// The endpoint tool on loopback with test loss on every data packet: a viewer sends input events
// as fast as the queue's room allows, and reliable messages; the host prints what arrived.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rendezvous_process.h"
#include "support/build_path.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

struct Trial {
    std::vector<std::string> host;
    std::vector<std::string> viewer;
    int viewer_exit = -1;
};

// Runs a host with host_args and a viewer with viewer_args through a local rendezvous service;
// waits for the viewer to leave and for the host's line that wait_for starts with.
void run_trial(const std::vector<std::string>& host_args, const std::vector<std::string>& viewer_args,
               const std::string& wait_for, Trial* out) {
    const std::vector<std::string> env = {"ZENTRA_DROP=0.05"};
    itest::TempDir dir{"zn_traffic_tool"};
    itest::RendezvousProcess rv(dir.sub("rv"));
    ASSERT_TRUE(rv.running());
    const std::string service = "127.0.0.1:" + std::to_string(rv.port());
    std::vector<std::string> hargs = {"host", "--rv", service, "--state", dir.sub("host"), "--password-stdin"};
    hargs.insert(hargs.end(), host_args.begin(), host_args.end());
    itest::ToolProcess host(HALVANE_ENDPOINT_BIN, hargs, env, "correct horse");
    const std::string id_line = host.wait_line([](const std::string& l) { return starts_with(l, "status 1 "); }, 20s);
    ASSERT_FALSE(id_line.empty());
    std::vector<std::string> vargs = {"viewer", "--rv", service, "--state", dir.sub("viewer"),
                                      "--target", id_line.substr(9), "--password-stdin"};
    vargs.insert(vargs.end(), viewer_args.begin(), viewer_args.end());
    itest::ToolProcess viewer(HALVANE_ENDPOINT_BIN, vargs, env, "correct horse");
    out->viewer_exit = viewer.wait_exit(180s);
    host.wait_line([&](const std::string& l) { return starts_with(l, wait_for); }, 10s);
    out->host = host.lines();
    out->viewer = viewer.lines();
    for (const auto& l : out->viewer) std::printf("viewer: %s\n", l.c_str());
}

std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::string& p) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        if (starts_with(l, p)) out.push_back(l);
    }
    return out;
}

// The value of "name=" in a line of space-separated fields; "" when absent.
std::string field(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

TEST(EngineToolTraffic, TenThousandInputEventsOverLossAreAppliedInOrderOnceWithTheGateHolding) {
    Trial t;
    run_trial({"--input-gate", "7"}, {"--input", "10000"}, "input applied=10000 ", &t);
    ASSERT_EQ(t.viewer_exit, 0);
    const auto sent = with_prefix(t.viewer, "input sent=");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "input sent=10000 next=10000 acked=10000");
    const auto applied = with_prefix(t.host, "input applied=");
    ASSERT_EQ(applied.size(), 10u);  // one line per thousand, and none past ten thousand
    EXPECT_EQ(field(applied.back(), "applied"), "10000");
    EXPECT_EQ(field(applied.back(), "out_of_order"), "0");
    EXPECT_GT(std::stoull(field(applied.back(), "gate_asks")), 10000u);
}

TEST(EngineToolTraffic, MebibyteClipReplacesTheOneUnderWayAndASecondBlobIsRefused) {
    Trial t;
    run_trial({}, {"--clip", "1048576", "--blob", "300000"}, "blob kind=", &t);
    ASSERT_EQ(t.viewer_exit, 0);
    const auto clip_sent = with_prefix(t.viewer, "clip sent ");
    const auto blob_sent = with_prefix(t.viewer, "blob sent ");
    ASSERT_EQ(clip_sent.size(), 1u);
    ASSERT_EQ(blob_sent.size(), 1u);
    EXPECT_EQ(field(clip_sent[0], "rc"), "0");
    EXPECT_EQ(field(blob_sent[0], "rc"), "0");
    EXPECT_EQ(field(blob_sent[0], "second"), "-2");

    const auto clips = with_prefix(t.host, "clip bytes=");
    ASSERT_EQ(clips.size(), 1u);  // the replaced text never arrives
    EXPECT_EQ(clips[0], "clip bytes=1048576 sha256=" + field(clip_sent[0], "sha256"));
    EXPECT_NE(field(clips[0], "sha256"), field(clip_sent[0], "replaced"));
    const auto blobs = with_prefix(t.host, "blob kind=");
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0], "blob kind=2 bytes=300000 sha256=" + field(blob_sent[0], "sha256"));
}

}  // namespace
