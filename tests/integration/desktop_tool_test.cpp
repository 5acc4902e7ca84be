// The host context end to end: halvane-endpoint hosting a private Xvfb (the test desktop on it,
// playing a tone into a private PulseAudio) through the local rendezvous service, and viewers
// that decode what comes and send input back.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "rendezvous_process.h"
#include "support/build_path.h"
#include "support/pulse_daemon.h"
#include "support/xvfb_server.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;

bool starts_with(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

// failed starts at 1, as backwards does in the audio line, so a struct that was never filled in
// cannot pass the checks for zero.
struct PictureLine {
    unsigned long long frames = 0, decoded = 0, failed = 1;
    int first_key = 0, w = 0, h = 0;
    double psnr_min = 0, psnr_median = 0, latency = 0;
};
struct AudioLine {
    unsigned long long packets = 0, backwards = 1, decoded = 0, loud = 0;
    unsigned first = 0, last = 0;
};

// Sets up the surroundings once per test: a display, a sound server, the rendezvous service and
// the test desktop that draws, plays and logs input. Each test then starts its own host with
// start_host and passes the id it returns to a viewer. What the viewer prints shows the way out,
// and what the desktop logs shows the way back.
class Desktop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.ok()) << xvfb.error();
        ASSERT_TRUE(pulse.ok()) << pulse.error();
        ASSERT_TRUE(rv.running());
        desk = std::make_unique<itest::ToolProcess>(
            HALVANE_TESTDESK_BIN, std::vector<std::string>{"--display", xvfb.display(), "--tone"},
            std::vector<std::string>{pulse.env()}, "");
        // The desktop has to be ready before a host starts, so there is a picture to send and a
        // window to take the input.
        ASSERT_FALSE(
            desk->wait_line([](const std::string& l) { return starts_with(l, "ready "); }, 20s)
                .empty());
    }

    // A host context on the display; returns its id once registered.
    std::string start_host(std::vector<std::string> extra, const std::string& password) {
        std::vector<std::string> args = {"host",          "--rv",      service(),     "--state",
                                         dir.sub("host"), "--display", xvfb.display()};
        // An empty password leaves the flag out, so the host or viewer runs without one.
        if (!password.empty()) args.push_back("--password-stdin");
        args.insert(args.end(), extra.begin(), extra.end());
        host = std::make_unique<itest::ToolProcess>(
            HALVANE_ENDPOINT_BIN, args, std::vector<std::string>{pulse.env()}, password);
        const std::string line =
            host->wait_line([](const std::string& l) { return starts_with(l, "status 1 "); }, 20s);
        // Callers have to check for the empty result. The guard is needed because substr(9), which
        // removes "status 1 ", throws on an empty string.
        return line.empty() ? "" : line.substr(9);
    }

    // A viewer with --decode for `seconds`; its lines once it ended.
    std::vector<std::string> view(const std::string& id, const std::string& password,
                                  const std::string& script, const char* seconds) {
        // The counter gives each viewer of a test its own state folder, viewer1 and then viewer2,
        // so nothing stored by one is found by the next.
        std::vector<std::string> args = {"viewer",
                                         "--rv",
                                         service(),
                                         "--state",
                                         dir.sub("viewer" + std::to_string(++viewers)),
                                         "--target",
                                         id,
                                         "--for",
                                         seconds,
                                         "--decode",
                                         "--expect-pattern",
                                         "--input-script",
                                         script};
        if (!password.empty()) args.push_back("--password-stdin");
        itest::ToolProcess viewer(HALVANE_ENDPOINT_BIN, args, {}, password);
        // Waiting for the exit first makes the returned lines complete, with the summaries the
        // tests parse. The limit is far above the few seconds a viewer is told to run.
        EXPECT_EQ(viewer.wait_exit(60s), 0);
        return viewer.lines();
    }

    // The test desktop's key and button lines.
    std::vector<std::string> desk_input() {
        // The result covers everything since the desktop started, not just the latest viewer, and
        // keeps the order of arrival.
        std::vector<std::string> out;
        for (const auto& l : desk->lines()) {
            if (starts_with(l, "key-") || starts_with(l, "button-")) out.push_back(l);
        }
        return out;
    }

    std::string service() const { return "127.0.0.1:" + std::to_string(rv.port()); }

    // Order matters here: rv takes its folder from dir, and the host and desktop, declared later,
    // are destroyed before the display and sound server they use.
    test_support::XvfbServer xvfb{{.width = 1280, .height = 720}};
    test_support::PulseDaemon pulse;
    itest::TempDir dir{"desktop_tool"};
    itest::RendezvousProcess rv{dir.sub("rv")};
    std::unique_ptr<itest::ToolProcess> desk;
    std::unique_ptr<itest::ToolProcess> host;
    int viewers = 0;
};

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(Desktop, PicturesSoundAndInputGoTheirWaysAndTheHostStopsCleanly) {
    const std::string id = start_host({}, "correct horse");
    ASSERT_FALSE(id.empty());
    const auto lines = view(id, "correct horse", "click:100,200 key:4 text:Hé scroll:-1", "5");
    PictureLine p;
    AudioLine a;
    bool have_p = false, have_a = false;
    for (const auto& l : lines) {
        // sscanf must fill all nine fields for the line to count. Once one line has matched, the
        // || skips further parsing, so later lines cannot overwrite the values.
        have_p = have_p || std::sscanf(l.c_str(),
                                       "picture frames=%llu decoded=%llu failed=%llu first_key=%d "
                                       "size=%dx%d psnr_min=%lf psnr_median=%lf latency_p50_ms=%lf",
                                       &p.frames, &p.decoded, &p.failed, &p.first_key, &p.w, &p.h,
                                       &p.psnr_min, &p.psnr_median, &p.latency) == 9;
        have_a = have_a ||
                 std::sscanf(l.c_str(),
                             "audio packets=%llu first_seq=%u last_seq=%u backwards=%llu "
                             "decoded=%llu loud=%llu",
                             &a.packets, &a.first, &a.last, &a.backwards, &a.decoded, &a.loud) == 6;
        if (starts_with(l, "picture") || starts_with(l, "audio") || starts_with(l, "input")) {
            std::printf("viewer: %s\n", l.c_str());
        }
    }
    ASSERT_TRUE(have_p);
    ASSERT_TRUE(have_a);
    EXPECT_EQ(p.first_key, 1);
    // Over the five seconds asked for, this means at least 20 decoded pictures a second.
    EXPECT_GE(p.decoded, 100u);
    EXPECT_EQ(p.failed, 0u);
    EXPECT_EQ(p.w, 1280);
    EXPECT_GE(p.psnr_median, 35.0);
    // The session's first key frame takes longer than the viewer waits for a first picture at
    // the start rate, so a second one comes from an encoder whose rate budget the first used up:
    // the first tenths of a second are coarse.
    EXPECT_GE(p.psnr_min, 15.0);
    EXPECT_GE(a.packets, 100u);
    EXPECT_EQ(a.backwards, 0u);
    // Nine tenths in whole numbers: with 200 packets, at least 180 must be loud. The tone plays
    // throughout, so more quiet packets would mean lost sound.
    EXPECT_GE(a.loud * 10, a.packets * 9);
    EXPECT_TRUE(has(lines, "input sent=7 next=7 acked=7"));
    // The capital H needs Shift around it, while é arrives as a key of its own. The scroll of -1
    // becomes a click of button 5, the X wheel-down button, at the place where the pointer was
    // left.
    const std::vector<std::string> want = {
        "button-press 1 100 200",    "button-release 1 100 200",   "key-press a U+0061",
        "key-release a U+0061",      "key-press Shift_L U+0000",   "key-press H U+0048",
        "key-release H U+0048",      "key-release Shift_L U+0000", "key-press eacute U+00E9",
        "key-release eacute U+00E9", "button-press 5 100 200",     "button-release 5 100 200"};
    // Comparing the whole list also proves the order, and that no key is left pressed or sent
    // twice.
    EXPECT_EQ(desk_input(), want);
    kill(host->pid(), SIGTERM);
    EXPECT_EQ(host->wait_exit(20s), 0);
    EXPECT_TRUE(has(host->lines(), "stopped 0"));
}

TEST_F(Desktop, RightsOfAnAnswerDoNotOutliveItsSession) {
    // This host has a password and also accepts those who ask without one, but gives them no
    // rights. One host process serves both viewers below.
    const std::string id = start_host({"--ask", "accept", "--rights", "none"}, "correct horse");
    ASSERT_FALSE(id.empty());
    const auto asking = view(id, "", "click:50,60", "3");
    EXPECT_TRUE(has(asking, "control input off"));
    EXPECT_TRUE(desk_input().empty());
    // Same host, now with the password: input must be on again, although the session before it had
    // none.
    const auto with_password = view(id, "correct horse", "click:70,80", "3");
    EXPECT_TRUE(has(with_password, "control input on"));
    // The list is cumulative, so finding only the click at 70,80 also shows that the first
    // viewer's click at 50,60 never arrived, even late.
    EXPECT_EQ(desk_input(),
              (std::vector<std::string>{"button-press 1 70 80", "button-release 1 70 80"}));
}

TEST_F(Desktop, ADisplayThatGoesAwayEndsTheSessionNotTheHost) {
    const std::string id = start_host({}, "correct horse");
    ASSERT_FALSE(id.empty());
    // Started without --for, so it has no time limit of its own and its exit below comes from the
    // session ending.
    itest::ToolProcess viewer(HALVANE_ENDPOINT_BIN,
                              {"viewer", "--rv", service(), "--state", dir.sub("viewer"),
                               "--target", id, "--password-stdin", "--decode"},
                              {}, "correct horse");
    // The display is taken away only after the viewer has been told of it, so a running session is
    // hit and not one still starting.
    ASSERT_FALSE(
        viewer.wait_line([](const std::string& l) { return l == "control displays 1 0 0"; }, 20s)
            .empty());
    // The desktop is a client of this display, so it is ended first and does not lose its server
    // while running.
    desk.reset();
    xvfb.kill_now();
    EXPECT_EQ(viewer.wait_exit(20s), 0);  // its session ended
    EXPECT_FALSE(
        host->wait_line([](const std::string& l) { return l == "session down"; }, 10s).empty());
    // The signal doubles as the proof that the host outlived its display: a process that had
    // crashed could not end with status 0 and print "stopped 0".
    kill(host->pid(), SIGTERM);
    EXPECT_EQ(host->wait_exit(20s), 0);
    EXPECT_TRUE(has(host->lines(), "stopped 0"));
}

}  // namespace
