// The security log, notifications and feedback on the client: strict readers with their
// defaults, the report's members in order, and feedback from a signed-out device.
#include "account/security.h"
#include "scripted_service.h"

namespace {

using nlohmann::json;
using test_support::ScriptedService;

TEST(SecurityRecords, LogAndFeedReaders) {
    // The "extra" member is one the reader does not know; it is ignored and does not make the
    // event unreadable.
    const json full = {{"id", "e1"},       {"kind", "sign_in"}, {"at", "2026-01-02T03:04:05Z"},
                       {"ip", "10.0.0.1"}, {"device", "Desk"},  {"extra", 1}};
    const struct {
        const char* name;
        json event;
        bool readable;
        // The address expected when the row is readable: a missing "ip" reads as "", but a null
        // one makes the event unreadable.
        const char* ip;
    } cases[] = {
        {"full", full, true, "10.0.0.1"},
        {"no ip", json{{"id", "e1"}, {"kind", "k"}, {"at", "t"}}, true, ""},
        {"null ip", json{{"id", "e1"}, {"kind", "k"}, {"at", "t"}, {"ip", nullptr}}, false, ""},
        {"no at", json{{"id", "e1"}, {"kind", "k"}}, false, ""},
        {"numeric id", json{{"id", 1}, {"kind", "k"}, {"at", "t"}}, false, ""},
        {"not an object", json::array(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's event goes second, behind a good one, so an unreadable row shows that one bad
        // event refuses the whole log and is not just dropped from it.
        const auto log = account::security::read_log({{"events", {full, c.event}}});
        ASSERT_EQ(log.has_value(), c.readable);
        if (c.readable) {
            EXPECT_EQ((*log)[1].ip, c.ip);
        }
    }
    // A log without its "events" is unreadable, not empty, so a reply of the wrong shape cannot
    // pass for a log with nothing in it.
    EXPECT_FALSE(account::security::read_log(json::object()));
    EXPECT_FALSE(account::security::read_log({{"notifications", json::array()}}));
    const auto feed = account::security::read_feed(
        {{"notifications", {{{"id", "n"}, {"kind", "k"}, {"at", "t"}}}}});
    ASSERT_TRUE(feed);
    EXPECT_EQ((*feed)[0].device, "");
    // Comparing the dumped text pins the member order: id, kind, at, device is not alphabetical,
    // so a plain nlohmann::json, which sorts its keys, would fail here.
    EXPECT_EQ(account::security::to_json(*feed).dump(),
              R"([{"id":"n","kind":"k","at":"t","device":""}])");
}

TEST(SecurityRecords, ReportLeavesOutEmptyDiagnostics) {
    // The last field is the diagnostics; when empty, its member is left out instead of being sent
    // as "".
    account::security::Report report{"hi", true, "2.0", "linux-x86_64", "en", ""};
    EXPECT_EQ(
        account::security::to_json(report).dump(),
        R"({"message":"hi","contact_ok":true,"app_version":"2.0","platform":"linux-x86_64","lang":"en"})");
    report.diagnostics = "log";
    EXPECT_EQ(
        account::security::to_json(report).dump(),
        R"({"message":"hi","contact_ok":true,"app_version":"2.0","platform":"linux-x86_64","lang":"en","diagnostics":"log"})");
}

class Feedback : public ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        on("POST /v1/feedback", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on a server thread while the test body reads these fields, so both
            // sides take the mutex.
            std::lock_guard lock(header_mutex_);
            authorization_ =
                req.has_header("Authorization") ? req.get_header_value("Authorization") : "";
            proof_ = req.has_header("DPoP");
            res.status = 204;
        });
    }
    std::mutex header_mutex_;
    std::string authorization_;
    bool proof_ = false;
};

TEST_F(Feedback, SignedOutWithoutAuthorizationSignedInWithIt) {
    EXPECT_FALSE(client_->feedback("hello", false, "en", ""));
    {
        // The inner scope releases the mutex before the next feedback call; held across it, the
        // handler would wait for the lock and the call for the handler.
        std::lock_guard lock(header_mutex_);
        EXPECT_EQ(authorization_, "");
        EXPECT_TRUE(proof_);
    }
    EXPECT_EQ(last_body("POST /v1/feedback")["platform"], account::security::platform_name());
    EXPECT_EQ(last_body("POST /v1/feedback")["app_version"], "2.0");
    sign_in();
    EXPECT_FALSE(client_->feedback("hello", true, "en", "diag"));
    std::lock_guard lock(header_mutex_);
    EXPECT_EQ(authorization_, "DPoP a-acct-1");
}

TEST_F(Feedback, LogAndNotificationsThroughTheSignIn) {
    sign_in();
    answer("GET /v1/security-log", 200,
           {{"events", {{{"id", "e"}, {"kind", "sign_in"}, {"at", "t"}}}}});
    answer("GET /v1/notifications", 200,
           {{"notifications",
             {{{"id", "n"}, {"kind", "device_pending"}, {"at", "t"}, {"device", "Laptop"}}}}});
    auto log = client_->security_log();
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(log.value()[0].kind, "sign_in");
    EXPECT_EQ(client_->notifications().value()[0].device, "Laptop");
    // An event with only an id is unreadable, so even a 200 becomes "network".
    answer("GET /v1/security-log", 200, {{"events", {{{"id", "e"}}}}});
    EXPECT_EQ(client_->security_log().error().code, "network");
    // The route still answers 200, so "unauthorized" comes from the client, which holds no sign-in
    // after forget().
    client_->forget();
    EXPECT_EQ(client_->notifications().error().code, "unauthorized");
}

}  // namespace
