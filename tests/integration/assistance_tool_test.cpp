// Remote help on loopback: two halvane-device processes against halvane-account, a receiver that
// never signed in and signed-up helpers, through the whole road of one assistance.
#include <gtest/gtest.h>

#include "device_tool.h"
#include "support/temp_dir.h"

namespace {

using itest::DeviceTool;
using nlohmann::json;

// The order of the calls matters, because later steps build on state the processes and the service
// keep. assist_claim, for one, is sent without a code, so it relies on the assist_inspect that the
// same process made before it. Replies are compared across the two sides: pair_hash and claim_id
// have to agree for receiver and helper.
TEST(AssistanceTool, ReceiverAndHelperThroughOneAssistance) {
    test_support::TempDir dir;
    const std::string state = dir.sub("service");
    itest::AccountProcess service(state);
    ASSERT_TRUE(service.running());
    DeviceTool receiver(service.base(), true);
    DeviceTool helper(service.base(), true);
    DeviceTool other(service.base(), true);
    ASSERT_EQ(itest::tool_sign_up(helper, state + "/mail.txt", "helper@example.org")["ok"], true);
    ASSERT_EQ(itest::tool_sign_up(other, state + "/mail.txt", "other@example.org")["ok"], true);

    EXPECT_EQ(receiver.call("assist_capabilities"), (json{{"ok", true}, {"available", true}, {"ttl_seconds", 600}}));
    const json created = receiver.call("assist_create", {{"identity", dir.sub("temporary")}, {"name", "Desk"}});
    ASSERT_EQ(created["ok"], true) << created;
    const std::string code = created["code"];

    const json preview = helper.call("assist_inspect", {{"code", code}, {"identity", dir.sub("viewer-h")}});
    ASSERT_EQ(preview["ok"], true) << preview;
    EXPECT_EQ(preview["name"], "Desk");
    const json claimed = helper.call("assist_claim");
    ASSERT_EQ(claimed["ok"], true) << claimed;
    EXPECT_EQ(claimed["pair_hash"], created["pair_hash"]);
    // The whole reply is searched as text, so the code may not turn up in any member of it,
    // whatever that member is called.
    EXPECT_EQ(claimed.dump().find(code), std::string::npos);

    const json polled = receiver.call("assist_poll");
    ASSERT_EQ(polled["ok"], true) << polled;
    EXPECT_EQ(polled["state"], "claimed");
    EXPECT_EQ(polled["pair_hash"], claimed["pair_hash"]);
    EXPECT_EQ(polled["claim"]["claim_id"], claimed["claim_id"]);
    EXPECT_EQ(polled["claim"]["helper_email"], "helper@example.org");

    // A code that is already claimed can still be inspected by a second helper; it is the claim
    // after it that is refused.
    ASSERT_EQ(other.call("assist_inspect", {{"code", code}, {"identity", dir.sub("viewer-o")}})["ok"], true);
    EXPECT_EQ(other.call("assist_claim")["error"], "assistance-claimed");
    EXPECT_EQ(other.call("assist_inspect", {{"code", "099999999"}, {"identity", dir.sub("viewer-o")}})["error"],
              "invalid-code");

    // Readiness has to be asked for before the receiver's assist_ready, as the expected answer is
    // false; assist_wait_ready then succeeds once the receiver has spoken.
    EXPECT_EQ(helper.call("assist_helper_ready"), (json{{"ok", true}, {"ready", false}}));
    EXPECT_EQ(receiver.call("assist_ready"), itest::ok());
    EXPECT_EQ(helper.call("assist_wait_ready"), itest::ok());
    EXPECT_EQ(helper.call("assist_with_claim"), itest::ok());
    const json approved = receiver.call("assist_approve");
    EXPECT_EQ(approved["ok"], true) << approved;
    EXPECT_EQ(receiver.call("assist_heartbeat"), itest::ok());
    EXPECT_EQ(receiver.call("assist_end"), itest::ok());
    // After the end a heartbeat is refused, while a poll still answers and gives the final state.
    EXPECT_EQ(receiver.call("assist_heartbeat")["error"], "expired");
    const json ended = receiver.call("assist_poll");
    EXPECT_EQ(ended["state"], "ended");
    // The report window is seven days, 604800 seconds: an assistance ended at 1000 could be
    // reported until 605800. The typed get makes this a sum of integers.
    EXPECT_EQ(ended["report_until"], ended["ended_at"].get<int64_t>() + 7 * 24 * 3600);

    const json first = receiver.call("assist_report", {{"claimed", "support"}, {"details", "asked for my bank code"}});
    ASSERT_EQ(first["ok"], true) << first;
    // Sending the same report again must give the identical reply, member for member.
    EXPECT_EQ(receiver.call("assist_report", {{"claimed", "support"}, {"details", "asked for my bank code"}}), first);
    EXPECT_EQ(receiver.finish(), 0);
    EXPECT_EQ(helper.finish(), 0);
}

}  // namespace
