// Remote help between two halvane-binding runs on loopback through the local rendezvous and
// account services: the receiver (its own keyring, never signed in) starts and gets a code, a
// signed-up helper claims it through the connect and cancels, the receiver's end tells the
// service, gives the account state back and leaves no guest folder, and its report on the helper
// is kept once; against a receiver that never says ready the helper's cancel ends its wait. On a
// private Xvfb with the test desktop, the receiver accepts the helper, renews its pill and sends
// heartbeats, and the helper sees the receiver's screen; a later session whose pill stops renewing
// ends on its own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "account_process.h"
#include "binding_host.h"
#include "device_tool.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "support/pulse_daemon.h"
#include "support/xvfb_server.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The pill page as the receiver's test plays it, on its own thread as the page's timer runs beside
// whatever the test waits for: once the shell has shown the pill of a session, it renews that
// session's lease every 2 s. The shell prints the pill before it shows it, so until a renewal is
// taken the next follows 100 ms later, as the page's first comes once it shows.
class StandInPill {
  public:
    explicit StandInPill(itest::HostTool& receiver) : receiver_(receiver), thread_([this] { run(); }) {}
    ~StandInPill() {
        {
            std::lock_guard hold(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    StandInPill(const StandInPill&) = delete;
    StandInPill& operator=(const StandInPill&) = delete;

    // The pill of this session shows: renewals for it begin now.
    void shown(const std::string& session) {
        {
            std::lock_guard hold(mutex_);
            session_ = session;
            taken_ = false;
            next_ = std::chrono::steady_clock::now();
        }
        wake_.notify_all();
    }
    // The pill stops renewing: when its last renewal was sent.
    std::chrono::steady_clock::time_point stop() {
        std::lock_guard hold(mutex_);
        session_.clear();
        return sent_;
    }

  private:
    void run() {
        std::unique_lock hold(mutex_);
        while (!ended_) {
            if (session_.empty() || std::chrono::steady_clock::now() < next_) {
                if (session_.empty())
                    wake_.wait(hold);
                else
                    wake_.wait_until(hold, next_);
                continue;
            }
            const std::string session = session_;
            sent_ = std::chrono::steady_clock::now();
            const int seq = receiver_.send("assistance_indicator", {{"id", session}}, "pill");
            if (taken_) {
                next_ = sent_ + 2s;
                continue;
            }
            hold.unlock();
            const bool ok = receiver_.reply(seq).contains("ok");
            hold.lock();
            if (session_ != session) continue;
            taken_ = ok;
            next_ = std::chrono::steady_clock::now() + (ok ? 2000ms : 100ms);
        }
    }

    itest::HostTool& receiver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string session_;  // the shown pill's session; empty: not renewing
    bool taken_ = false;   // a renewal for it was taken
    bool ended_ = false;
    std::chrono::steady_clock::time_point next_, sent_;
    std::thread thread_;  // last: starts once the members above are made
};

class AssistanceLoopback : public ::testing::Test {
  protected:
    AssistanceLoopback()
        : dir_("halvane-assist"), rendezvous_(dir_.sub("rv")), service_(dir_.sub("account")) {}

    void SetUp() override {
        ASSERT_TRUE(rendezvous_.running() && service_.running());
        env = {"BRELLIX_RV=127.0.0.1:" + std::to_string(rendezvous_.port()),
               "BRELLIX_API_URL=" + service_.base()};
    }

    itest::TempDir dir_;
    itest::RendezvousProcess rendezvous_;
    itest::AccountProcess service_;
    std::vector<std::string> env;
};

TEST_F(AssistanceLoopback, AClaimedAssistanceEndsAtTheServiceAndItsReportIsKeptOnce) {
    const std::string receiver_data = dir_.sub("receiver");
    itest::HostTool receiver(HALVANE_WITH_KEYRING, receiver_data, env);
    itest::HostTool helper(dir_.sub("helper"), env, dir_.sub("account") + "/mail.txt");

    const json started = receiver.call("assistance_start");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const json state = started["ok"];
    EXPECT_EQ(state["state"], "inviting");
    const std::string id = state["id"];
    const std::string code = state.value("code", "");
    ASSERT_EQ(code.size(), 9u) << state.dump();
    EXPECT_EQ(code[0], '0');
    EXPECT_EQ(service_.requests("POST /v1/assistance", 1), 1);
    const fs::path guests = receiver_data + "/cache/temporary-assistance";
    EXPECT_EQ(std::distance(fs::directory_iterator(guests), fs::directory_iterator()), 1);
    EXPECT_EQ(receiver.call("assistance_start").value("error", ""), "assistance-busy");
    // The temporary identity holds the account state: account commands are refused meanwhile.
    EXPECT_EQ(receiver.call("auth_me").value("error", ""), "temporary_identity_busy");

    // The helper claims the code; the receiver's watch installs the claim.
    const std::string attempt = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    const int connect = helper.connect({{"code", code}, {"attemptId", attempt}}, "engine_assistance_connect");
    const json claimed = receiver.event("assistance-state", [](const json& p) {
        return p.value("state", "") == "claimed";
    });
    ASSERT_TRUE(claimed.is_object()) << "no claim seen";
    EXPECT_EQ(claimed["id"], id);
    EXPECT_FALSE(claimed["helper"].value("email", "").empty());

    // The helper gives up: its cancel answers null, and its connect stops.
    const json cancelled = helper.call("engine_assistance_cancel", {{"attemptId", attempt}});
    EXPECT_TRUE(cancelled.contains("ok") && cancelled["ok"].is_null()) << cancelled.dump();
    const json connected = helper.reply(connect);
    ASSERT_FALSE(connected.is_null());
    if (connected.contains("error")) {
        EXPECT_EQ(connected["error"], "assistance-cancelled");
    }

    // The receiver ends it: the host is stopped, the service told, the guest folder gone.
    const json ended = receiver.call("assistance_end");
    EXPECT_TRUE(ended.contains("ok")) << ended.dump();
    const json host = receiver.event("engine-host", [&](const json& p) {
        return p.value("assistance_id", "") == id && !p.value("online", true);
    });
    EXPECT_TRUE(host.is_object());
    EXPECT_EQ(service_.requests("DELETE /v1/assistance/" + id + " 204", 1), 1);
    EXPECT_TRUE(fs::is_empty(guests));
    EXPECT_EQ(receiver.call("assistance_status")["ok"].value("state", ""), "ended");
    // The identity is given back: account commands answer as for a receiver never signed in.
    const json me = receiver.call("auth_me");
    EXPECT_FALSE(me.is_null());
    EXPECT_NE(me.value("error", ""), "temporary_identity_busy") << me.dump();

    // The report on the helper: the same report twice is one report; other details are refused.
    const json details = {{"id", id}, {"claimed", "bank"}, {"details", "asked for my card number"}};
    const json first = receiver.call("assistance_report", details);
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const json again = receiver.call("assistance_report", details);
    ASSERT_TRUE(again.contains("ok")) << again.dump();
    EXPECT_EQ(first["ok"]["report_id"], again["ok"]["report_id"]);
    json other = details;
    other["details"] = "something else";
    EXPECT_EQ(receiver.call("assistance_report", other).value("error", ""), "report-draft-locked");

    // A receiver that never says ready: the helper's connect waits for it until the helper
    // cancels, and then answers the cancel.
    itest::DeviceTool quiet(service_.base(), true);
    const json made = quiet.call("assist_create", {{"identity", dir_.sub("quiet")}, {"name", "Desk"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    const std::string quiet_id = made["id"];
    const std::string waiting = "3f2504e0-4f89-41d3-9a0c-0305e82c3303";
    const int waits = helper.connect({{"code", made["code"]}, {"attemptId", waiting}}, "engine_assistance_connect");
    ASSERT_GE(service_.requests("GET /v1/assistance/" + quiet_id + "/ready 200", 1), 1) << "no ready wait seen";
    const json gave_up = helper.call("engine_assistance_cancel", {{"attemptId", waiting}});
    EXPECT_TRUE(gave_up.contains("ok") && gave_up["ok"].is_null()) << gave_up.dump();
    EXPECT_EQ(helper.reply(waits).value("error", ""), "assistance-cancelled");
    EXPECT_EQ(quiet.call("assist_poll").value("state", ""), "claimed");
    EXPECT_EQ(quiet.call("assist_end"), itest::ok());
    EXPECT_EQ(quiet.finish(), 0);

    EXPECT_EQ(helper.finish(), 0);
    EXPECT_EQ(receiver.finish(), 0);
}

TEST_F(AssistanceLoopback, AnAcceptedHelperSeesTheReceiversScreen) {
    test_support::XvfbServer xvfb{{.width = 1024, .height = 768}};
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    test_support::PulseDaemon pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    itest::ToolProcess desk(HALVANE_TESTDESK_BIN, {"--display", xvfb.display()}, {pulse.env()}, "");
    ASSERT_FALSE(desk.wait_line([](const std::string& l) { return l.starts_with("ready "); }, 20s).empty());
    std::vector<std::string> receiver_env = env;
    receiver_env.push_back(pulse.env());
    itest::HostTool receiver(HALVANE_WITH_KEYRING, dir_.sub("receiver"), receiver_env,
                             {"--display", xvfb.display()});
    itest::HostTool helper(dir_.sub("helper"), env, dir_.sub("account") + "/mail.txt");

    const json started = receiver.call("assistance_start");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const std::string id = started["ok"]["id"];
    const std::string code = started["ok"].value("code", "");
    ASSERT_EQ(code.size(), 9u) << started.dump();

    const int connect = helper.connect({{"code", code}, {"attemptId", "3f2504e0-4f89-41d3-9a0c-0305e82c3302"}},
                                       "engine_assistance_connect");
    const json request = receiver.event("engine-incoming", [](const json& e) { return e["type"] == "incoming"; });
    ASSERT_TRUE(request.is_object()) << "no request seen";
    const int answer = receiver.send(
        "engine_answer", {{"req", request["request"]["req"]}, {"accept", true}, {"perms", {"view", "input"}}});
    ASSERT_TRUE(receiver.printed("shell", "show_session_pill", [](const json&) { return true; }).is_object());

    // Polls done until it holds (30 s at most); the stand-in pill renews meanwhile.
    const auto eventually = [](const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < limit) {
            if (done()) return true;
        }
        return false;
    };
    StandInPill pill(receiver);
    pill.shown(id);
    const auto active = [&](const std::string& session) {
        return receiver
            .line_where(
                [&](const json& j) {
                    return j.value("event", "") == "assistance-state" && j["payload"].value("id", "") == session &&
                           j["payload"].value("state", "") == "active";
                },
                200ms)
            .is_object();
    };
    json connected;
    ASSERT_TRUE(eventually([&] {
        connected = helper.line_where(
            [&](const json& j) { return j.contains("reply") && j.value("seq", -1) == connect; }, 200ms);
        return connected.is_object();
    }));
    const json answered = receiver.reply(answer);
    EXPECT_TRUE(answered.contains("ok")) << answered.dump();
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();
    const std::string view = connected["ok"];

    // Another account cannot claim the code the helper holds.
    itest::DeviceTool other(service_.base(), true);
    ASSERT_EQ(itest::tool_sign_up(other, dir_.sub("account") + "/mail.txt", "other@example.org")["ok"], true);
    const json inspected = other.call("assist_inspect", {{"code", code}, {"identity", dir_.sub("viewer-o")}});
    EXPECT_EQ(inspected["ok"], true) << inspected.dump();
    EXPECT_EQ(other.call("assist_claim")["error"], "assistance-claimed");
    EXPECT_TRUE(eventually([&] { return active(id); }));
    // An active session's watch tells the service it goes on.
    EXPECT_TRUE(eventually([&] {
        return service_.requests("POST /v1/assistance/" + id + "/heartbeat 204", 1, 200ms) >= 1;
    })) << "no heartbeat";

    // The helper's picture is the receiver's screen, and not of one colour.
    json picture;
    EXPECT_TRUE(eventually([&] {
        picture = helper.call("agent_capture", {{"id", view}, {"max_side", 4096}});
        return picture["ok"].is_object();
    }));
    ASSERT_TRUE(picture["ok"].is_object()) << picture.dump();
    EXPECT_EQ(picture["ok"]["pic_width"], 1024);
    EXPECT_EQ(picture["ok"]["pic_height"], 768);
    const auto gray = [&](int x, int y) {
        return helper.call("agent_gray", {{"id", view}, {"x", x}, {"y", y}, {"width", 256}, {"height", 192}, {"n", 64}})
            ["ok"];
    };
    const json corner = gray(0, 0), middle = gray(384, 288);
    ASSERT_TRUE(corner.is_object() && middle.is_object()) << corner.dump() << middle.dump();
    EXPECT_NE(corner["sha256"], middle["sha256"]);

    // The receiver's end stops its host, tells the service and closes the helper's view.
    EXPECT_TRUE(receiver.call("assistance_end").contains("ok"));
    EXPECT_TRUE(receiver
                    .event("engine-host",
                           [&](const json& p) { return p.value("assistance_id", "") == id && !p.value("online", true); })
                    .is_object());
    EXPECT_EQ(service_.requests("DELETE /v1/assistance/" + id, 1), 1);
    EXPECT_TRUE(fs::is_empty(dir_.sub("receiver") + "/cache/temporary-assistance"));
    EXPECT_TRUE(helper.event("engine-session-ended", [&](const json& p) { return p.value("id", "") == view; })
                    .is_object());

    // A new session whose pill stops renewing its lease ends on its own within 7 s of the last
    // renewal (a 6-s lease, looked at every second).
    receiver.skip_printed();
    helper.skip_printed();
    const json restarted = receiver.call("assistance_start");
    ASSERT_TRUE(restarted.contains("ok")) << restarted.dump();
    const std::string second = restarted["ok"]["id"];
    const int reconnect = helper.connect(
        {{"code", restarted["ok"]["code"]}, {"attemptId", "3f2504e0-4f89-41d3-9a0c-0305e82c3305"}},
        "engine_assistance_connect");
    const json asked = receiver.event("engine-incoming", [](const json& e) { return e["type"] == "incoming"; });
    ASSERT_TRUE(asked.is_object()) << "no second request seen";
    receiver.send("engine_answer", {{"req", asked["request"]["req"]}, {"accept", true}, {"perms", {"view"}}});
    ASSERT_TRUE(receiver.printed("shell", "show_session_pill", [](const json&) { return true; }).is_object());
    pill.shown(second);
    json second_view;
    ASSERT_TRUE(eventually([&] {
        second_view = helper.line_where(
            [&](const json& j) { return j.contains("reply") && j.value("seq", -1) == reconnect; }, 200ms);
        return second_view.is_object();
    }));
    ASSERT_TRUE(second_view.contains("ok")) << second_view.dump();
    ASSERT_TRUE(eventually([&] { return active(second); }));
    const auto renewed = pill.stop();
    // The end begins when the gate leaves the running phases: seen in the state the receiver
    // answers, or in the state event its end sends.
    const auto ending = [&](const json& state) {
        return state.value("id", "") == second && (state.value("state", "") == "ending" || state.value("state", "") == "ended");
    };
    bool lapsed = false;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!lapsed && std::chrono::steady_clock::now() < limit) {
        lapsed = receiver
                     .line_where(
                         [&](const json& j) {
                             return j.value("event", "") == "assistance-state" && ending(j["payload"]);
                         },
                         100ms)
                     .is_object() ||
                 ending(receiver.call("assistance_status").value("ok", json::object()));
    }
    const auto lapse = std::chrono::steady_clock::now() - renewed;
    ASSERT_TRUE(lapsed) << "the lapsed session did not end";
    // 7 s (the lease and the watch's second) and the time this test takes to see it: one look of
    // at most 100 ms and a command's round trip.
    EXPECT_LE(lapse, 7s + 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(lapse).count() << " ms";
    const std::string second_id = second_view["ok"];
    EXPECT_TRUE(
        helper.event("engine-session-ended", [&](const json& p) { return p.value("id", "") == second_id; })
            .is_object());
    EXPECT_TRUE(receiver.event("assistance-state", [&](const json& p) {
                            return p.value("id", "") == second && p.value("state", "") == "ended";
                        }).is_object());
    EXPECT_TRUE(fs::is_empty(dir_.sub("receiver") + "/cache/temporary-assistance"));

    EXPECT_EQ(helper.finish(), 0);
    EXPECT_EQ(receiver.finish(), 0);
}

}  // namespace
