// The service's password reset, security log, notifications, feedback and account deletion on
// virtual time.
#include "service_harness.h"

namespace {

using nlohmann::json;

// Drives the account service through its routes and checks the replies against the mail it sends
// and the records in its store. signed_up() takes an address through signup to an access token,
// and most tests then act as that user. Passwords go through OPAQUE exchanges, in which the client
// turns the service's answer into a record or a proof, so later steps need the pending id and the
// client state from earlier ones. mail_ gives the latest code for an address, so a test has to
// copy a code before it asks for the next.
class AccountRules : public svc_test::ServiceHarness {
  protected:
    std::string signed_up(const std::string& email) {
        // verified_signup() stops once the address is confirmed; the finish step names the device
        // and opens the session. skip_totp leaves the account without a second factor, which is
        // why the later sign-in and deletion go through without a real code.
        auto [pending, verification] = verified_signup(email, kPassword);
        return post("/v1/auth/signup/finish",
                    {{"pending", pending}, {"device", device()}, {"skip_totp", true}})
            .body["access_token"];
    }
    std::vector<std::string> kinds(const std::string& token, const char* path, const char* list) {
        std::vector<std::string> out;
        // The list is copied out of the temporary reply before the loop; the kinds keep the
        // service's order, so tests can compare whole lists.
        const json listed = call(keys_, "GET", path, nullptr, token).body[list];
        for (const json& e : listed) out.push_back(e["kind"]);
        return out;
    }
    static constexpr const char* kPassword = "a long passphrase 42";
};

TEST_F(AccountRules, ResetReplacesThePasswordAndEndsEverySignIn) {
    const std::string token = signed_up("ann@example.org");
    // An unknown address gets the same status and a pending id like a known one, so the reply does
    // not tell whether an account exists. Only the missing mail shows the difference.
    auto unknown = post("/v1/auth/password/reset", {{"email", "nobody@example.org"}});
    EXPECT_EQ(unknown.status, 200);
    EXPECT_TRUE(unknown.body["pending"].is_string());
    EXPECT_FALSE(mail_.contains("nobody@example.org"));
    // The signup's code, kept because the reset request below replaces it in mail_.
    const std::string old_code = mail_["ann@example.org"];
    const std::string pending =
        post("/v1/auth/password/reset", {{"email", "ann@example.org"}}).body["pending"];
    ASSERT_NE(mail_["ann@example.org"], old_code);
    const std::string fresh = "another passphrase 7";
    // One registration request serves the refused tries and the good one. register_finish() takes
    // the client state by move, so reg must not be used after it.
    auto reg = opaque::register_start(fresh);
    const std::string request = account::api::b64(reg->request);
    // An outdated, an empty and a too short code are refused alike, and these three misses leave
    // the pending reset usable for the right code below.
    for (const std::string& wrong : {old_code, std::string(""), std::string("12345")}) {
        EXPECT_EQ(post("/v1/auth/password/reset/verify",
                       {{"pending", pending}, {"code", wrong}, {"registration_request", request}})
                      .type(),
                  "invalid-code");
    }
    // The unknown address's pending id never verifies.
    EXPECT_EQ(post("/v1/auth/password/reset/verify", {{"pending", unknown.body["pending"]},
                                                      {"code", ""},
                                                      {"registration_request", request}})
                  .type(),
              "invalid-code");
    auto verified = post("/v1/auth/password/reset/verify", {{"pending", pending},
                                                            {"code", mail_["ann@example.org"]},
                                                            {"registration_request", request}});
    ASSERT_EQ(verified.status, 200);
    auto record =
        opaque::register_finish(std::move(*reg.value), fresh,
                                *account::api::read_b64(verified.body["registration_response"]));
    EXPECT_EQ(
        post("/v1/auth/password/reset/finish",
             {{"pending", pending}, {"registration_record", account::api::b64(*record.value)}})
            .status,
        204);
    // The reset has ended the session opened at signup, although that token was not used in
    // between.
    EXPECT_EQ(call(keys_, "GET", "/v1/me", nullptr, token).type(), "unauthorized");
    EXPECT_EQ(login("ann@example.org", kPassword).type(), "invalid-credentials");
    EXPECT_EQ(login("ann@example.org", fresh).status, 200);
}

TEST_F(AccountRules, ResendVoidsTheOldCode) {
    // The signup is done step by step because the test needs its pending id while the address is
    // still unverified.
    auto reg = opaque::register_start(kPassword);
    auto started =
        post("/v1/auth/signup", {{"email", "re@example.org"},
                                 {"lang", "en"},
                                 {"consents", {{"terms", true}, {"personal_data", true}}},
                                 {"registration_request", account::api::b64(reg->request)}});
    const std::string pending = started.body["pending"];
    auto record =
        opaque::register_finish(std::move(*reg.value), kPassword,
                                *account::api::read_b64(started.body["registration_response"]));
    post("/v1/auth/signup/record",
         {{"pending", pending}, {"registration_record", account::api::b64(*record.value)}});
    const std::string first = mail_["re@example.org"];
    EXPECT_EQ(post("/v1/auth/signup/resend", {{"pending", pending}}).status, 204);
    // If both codes were equal, the next check would send the valid code and prove nothing, so the
    // test stops here.
    ASSERT_NE(mail_["re@example.org"], first);
    EXPECT_EQ(post("/v1/auth/signup/verify", {{"pending", pending}, {"code", first}}).type(),
              "invalid-code");
    EXPECT_EQ(
        post("/v1/auth/signup/verify", {{"pending", pending}, {"code", mail_["re@example.org"]}})
            .status,
        200);
    EXPECT_EQ(post("/v1/auth/signup/resend", {{"pending", "unknown"}}).type(), "not-found");
}

TEST_F(AccountRules, EventsAreLoggedWithAddressAndDevice) {
    const std::string token = signed_up("lo@example.org");
    auto finished = login("lo@example.org", kPassword);
    auto tokens = post("/v1/auth/login/verify",
                       {{"challenge", finished.body["challenge"]}, {"device", device("Laptop")}});
    const std::string second = tokens.body["access_token"];
    // Sent after the full sign-in, so it heads the log. The three entries also show that the
    // accepted password in the first login step is not logged by itself; the entry comes with the
    // verify step.
    EXPECT_EQ(login("lo@example.org", "not the password").status, 401);
    // Read with the second session's token, yet the list includes the signup made in the first:
    // the log belongs to the account, not to the session.
    const json log = call(keys_, "GET", "/v1/security-log", nullptr, second).body["events"];
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["kind"], "login-failed");  // newest first
    EXPECT_EQ(log[1]["kind"], "login");
    EXPECT_EQ(log[1]["device"], "Laptop");
    EXPECT_EQ(log[1]["ip"], "127.0.0.9");
    EXPECT_EQ(log[2]["kind"], "signup");
    EXPECT_EQ(log[2]["device"], "Desk");
    EXPECT_EQ(log[2]["at"], "2023-11-14T22:13:20Z");
    // Neither a sign-in nor one wrong password is worth a notification.
    EXPECT_EQ(kinds(second, "/v1/notifications", "notifications"), std::vector<std::string>{});
}

TEST_F(AccountRules, FeedbackWithOrWithoutASignIn) {
    const std::string token = signed_up("fb@example.org");
    const json report = {{"message", "hello"},
                         {"contact_ok", true},
                         {"app_version", "1.0"},
                         {"platform", "linux-x86_64"},
                         {"lang", "en"}};
    EXPECT_EQ(post("/v1/feedback", report).status, 204);
    EXPECT_EQ(post("/v1/feedback", report, token).status, 204);
    // A bad token is refused outright, not treated as feedback without a sign-in.
    EXPECT_EQ(post("/v1/feedback", report, "not a token").type(), "unauthorized");
    const struct {
        const char* name;
        json change;
        int status;
    } limits[] = {
        {"message at its limit", {{"message", std::string(16384, 'm')}}, 204},
        {"message over it", {{"message", std::string(16385, 'm')}}, 413},
        {"diagnostics at its limit", {{"diagnostics", std::string(1 << 20, 'd')}}, 204},
        {"diagnostics over it", {{"diagnostics", std::string((1 << 20) + 1, 'd')}}, 413},
        {"no contact flag", {{"contact_ok", nullptr}}, 400},
    };
    for (const auto& l : limits) {
        SCOPED_TRACE(l.name);
        json body = report;
        // update() replaces the one named field and keeps the rest of the valid report, so the
        // status can be put down to that field. 16384 characters pass and 16385 give 413, while a
        // null flag is a malformed body and gives 400.
        body.update(l.change);
        EXPECT_EQ(post("/v1/feedback", body).status, l.status);
    }
    const auto kept = store_->feedback();
    // Two plain reports and the two at their limits; the bad token, both oversized bodies and the
    // null flag stored nothing.
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].account_id, "");
    EXPECT_EQ(kept[0].platform, "linux-x86_64");
    EXPECT_EQ(kept[1].account_id, store_->account_by_email("fb@example.org")->id);
}

TEST_F(AccountRules, DeletionWantsThePasswordAndRemovesTheAccount) {
    const std::string token = signed_up("de@example.org");
    // Taken now, because the address no longer leads to the account once it is deleted.
    const std::string id = store_->account_by_email("de@example.org")->id;
    // A confirmation begun with the wrong password must fail at the finish step and change
    // nothing: the account stays and the same token starts the second try.
    auto [wrong, empty] = confirm("/v1/account/delete", token, "not the passphrase");
    EXPECT_EQ(post("/v1/account/delete/finish", {{"pending", wrong}, {"ke3", empty}}, token).type(),
              "invalid-credentials");
    EXPECT_TRUE(store_->account_by_id(id));
    auto [pending, ke3] = confirm("/v1/account/delete", token, kPassword);
    EXPECT_EQ(
        post("/v1/account/delete/finish", {{"pending", pending}, {"ke3", ke3}, {"code", ""}}, token)
            .status,
        204);
    EXPECT_FALSE(store_->account_by_id(id));
    EXPECT_EQ(store_->log_of(id)->size(), 0u);
    EXPECT_EQ(call(keys_, "GET", "/v1/me", nullptr, token).type(), "unauthorized");
    // The same answer as for a wrong password, so a deleted account cannot be told from a mistyped
    // one.
    EXPECT_EQ(login("de@example.org", kPassword).type(), "invalid-credentials");
}

}  // namespace
