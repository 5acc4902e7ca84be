// Remote help between two halvane-binding runs on loopback through the local rendezvous and
// account services: the receiver (its own keyring, never signed in) starts and gets a code, a
// signed-up helper claims it through the connect and cancels, the receiver's end tells the
// service and leaves no guest folder, and its report on the helper is kept once.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "account_process.h"
#include "binding_host.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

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
    EXPECT_EQ(service_.requests("DELETE /v1/assistance/" + id, 1), 1);
    EXPECT_TRUE(fs::is_empty(guests));
    EXPECT_EQ(receiver.call("assistance_status")["ok"].value("state", ""), "ended");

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

    EXPECT_EQ(helper.finish(), 0);
    EXPECT_EQ(receiver.finish(), 0);
}

}  // namespace
