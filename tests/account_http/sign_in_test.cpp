// The password sign-in's two requests and their commit, and the sign-out's word to the service,
// against a scripted service: what is sent, what is read, and what a refused commit leaves.
#include "scripted_service.h"

namespace {

using nlohmann::json;
using test_support::ScriptedService;

// A KE2 that authenticates no service: the login does not finish on this device.
const std::string kForgedKe2 = account::api::b64(std::vector<uint8_t>(320, 0));

json sign_in_tokens_json(const std::string& access, const std::string& refresh,
                         uint64_t expires_in = 900) {
    return {{"access_token", access},
            {"refresh_token", refresh},
            {"expires_in", expires_in},
            {"me",
             {{"id", "acct-2"},
              {"email", "b@example.org"},
              {"name", "B"},
              {"initials", "B"},
              {"address_book", "locked"}}}};
}

class SignIn : public ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        answer("POST /v1/auth/login", 200, {{"login", "L1"}, {"ke2", kForgedKe2}});
        on("POST /v1/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(logout_mutex_);
            // A logout without the header is recorded as "", so the exact comparisons in the tests
            // also catch one sent without a token.
            logouts_.push_back(req.get_header_value("Authorization"));
            res.status = 204;
        });
    }
    std::vector<std::string> logouts() {
        std::lock_guard hold(logout_mutex_);
        return logouts_;
    }

    std::mutex logout_mutex_;
    std::vector<std::string> logouts_;
    std::optional<account::TemporaryIdentityHandle> help_;
};

TEST_F(SignIn, AWrongPasswordStillAsksTheServiceWithAnEmptyKe3) {
    answer("POST /v1/auth/login/finish", 401, {{"type", "invalid-credentials"}});
    // The login cannot finish against the forged KE2, yet the second request still goes out, with
    // "ke3" empty, and the service's own failure is what the caller gets.
    auto signed_in = client_->sign_in_with_requirement("  Mixed@Example.org ", "a long passphrase");
    ASSERT_FALSE(signed_in.ok());
    EXPECT_EQ(signed_in.error().code, "invalid-credentials");
    // The address goes out exactly as typed: neither the spaces nor the capitals are changed.
    EXPECT_EQ(last_body("POST /v1/auth/login")["email"], "  Mixed@Example.org ");
    EXPECT_EQ(last_body("POST /v1/auth/login/finish"), (json{{"login", "L1"}, {"ke3", ""}}));
    EXPECT_EQ(secrets_->items.count("account-refresh-token"), 0u);
    EXPECT_EQ(client_->book_generation(), 0u) << "nothing changed here";
}

TEST_F(SignIn, TheAnswersAreReadStrictly) {
    struct Case {
        const char* what;
        json started;
        json finished;
        std::optional<bool> totp_required;  // none: "network"
        int finish_requests;
    };
    // Both spellings of the flag are read and unknown members ignored, but a missing flag or the
    // text "true" is "network" rather than a guessed value. A start without a usable KE2 stops
    // before the second request, hence the 0.
    const Case cases[] = {
        {"the page's name", {{"login", "L1"}, {"ke2", kForgedKe2}},
         {{"challenge", "C"}, {"totpRequired", true}, {"more", 1}}, true, 1},
        {"the service's name", {{"login", "L1"}, {"ke2", kForgedKe2}},
         {{"challenge", "C"}, {"totp_required", false}}, false, 1},
        {"no requirement", {{"login", "L1"}, {"ke2", kForgedKe2}}, {{"challenge", "C"}},
         std::nullopt, 1},
        {"a requirement as text", {{"login", "L1"}, {"ke2", kForgedKe2}},
         {{"challenge", "C"}, {"totpRequired", "true"}}, std::nullopt, 1},
        {"no KE2", {{"login", "L1"}}, {{"challenge", "C"}, {"totpRequired", true}}, std::nullopt, 0},
        {"KE2 not base64", {{"login", "L1"}, {"ke2", "%%%"}},
         {{"challenge", "C"}, {"totpRequired", true}}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_seen();
        answer("POST /v1/auth/login", 200, c.started);
        answer("POST /v1/auth/login/finish", 200, c.finished);
        auto signed_in = client_->sign_in_with_requirement("a@example.org", "a long passphrase");
        EXPECT_EQ(count("POST /v1/auth/login/finish"), c.finish_requests);
        if (!c.totp_required) {
            ASSERT_FALSE(signed_in.ok());
            EXPECT_EQ(signed_in.error().code, "network");
            continue;
        }
        ASSERT_TRUE(signed_in.ok()) << signed_in.error().code;
        EXPECT_EQ(signed_in.value(), (account::sign_in::SignIn{"C", *c.totp_required}));
        // The flag goes on as "totpRequired", whichever of the two names it was read under.
        EXPECT_EQ(json(account::sign_in::to_json(signed_in.value())),
                  (json{{"challenge", "C"}, {"totpRequired", *c.totp_required}}));
    }
}

TEST_F(SignIn, TheCodeGoesUnderOneNameAsGiven) {
    answer("POST /v1/auth/login/verify", 200, sign_in_tokens_json("a-new", "r-new"));
    // The empty code is no special case: it still goes out as "code", with the value "", and
    // "backup_code" stays away.
    for (const auto& [code, backup] : {std::pair{"", false}, {"123456", false}, {"ABCD-EFGH", true}}) {
        SCOPED_TRACE(code);
        auto tokens = client_->verify("C", code, backup);
        ASSERT_TRUE(tokens.ok());
        const json body = last_body("POST /v1/auth/login/verify");
        EXPECT_EQ(body["challenge"], "C");
        EXPECT_EQ(body.contains("backup_code"), backup);
        EXPECT_EQ(body.contains("code"), !backup);
        EXPECT_EQ(body[backup ? "backup_code" : "code"], code);
        EXPECT_EQ(body["device"], json(client_->device()));
    }
}

TEST_F(SignIn, ARefusedCommitEndsTheNewSessionAtTheService) {
    struct Case {
        const char* what;
        std::function<void()> meanwhile;  // while the service answers the code
        const char* code;
    };
    // The first row leaves the sign-in state alone and fails on the keychain write, so it is
    // "network"; the other three change the identity during verify(), so the generation taken
    // before is stale and commit_at() answers "unauthorized".
    const Case cases[] = {
        {"the keychain refuses", [this] { secrets_->write_failure = "locked"; }, "network"},
        {"a sign-out came", [this] { client_->sign_out(); }, "unauthorized"},
        {"another sign-in came", [this] { sign_in("acct-3"); }, "unauthorized"},
        {"remote help began", [this] { help_ = client_->begin_temporary_identity("help-1").value(); },
         "unauthorized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_seen();
        logouts_.clear();
        on("POST /v1/auth/login/verify", [&](const httplib::Request&, httplib::Response& res) {
            // This runs on a server thread while verify() waits for the reply, so in each row the
            // change falls between reading the epoch and the commit.
            c.meanwhile();
            reply(res, 200, sign_in_tokens_json("a-new", "r-new"));
        });
        // Must be read before verify(): an epoch read afterwards would already include the change,
        // and the commit would not notice it.
        auto generation = client_->identity_epoch();
        ASSERT_TRUE(generation.ok());
        auto tokens = client_->verify("C", "123456", false);
        ASSERT_TRUE(tokens.ok());
        auto me = client_->commit_at(generation.value(), std::move(tokens).value());
        ASSERT_FALSE(me.ok());
        EXPECT_EQ(me.error().code, c.code);
        // After another sign-in its own token may be stored, so the check rules out only the
        // refused one; operator[] gives "" when there is no entry.
        EXPECT_NE(secrets_->items["account-refresh-token"], "r-new");
        // Exactly one logout, with the refused tokens: in the row with another sign-in, "a-acct-3"
        // must not be ended as well.
        EXPECT_EQ(logouts(), std::vector<std::string>{"DPoP a-new"});
        secrets_->write_failure.reset();
        // Only the remote-help row sets this; the temporary identity ends before forget() clears
        // the client for the next row.
        if (help_) {
            EXPECT_FALSE(client_->end_temporary_identity(*help_));
            help_.reset();
        }
        client_->forget();
    }
}

TEST_F(SignIn, SignOutWithARunOutTokenStillEndsTheSession) {
    sign_in();
    clock_.advance_us(901ull * 1'000'000);  // the access token has run out
    std::vector<std::string> keychain_at_refresh;
    on("POST /v1/auth/refresh", [&](const httplib::Request&, httplib::Response& res) {
        // The names are noted at the moment the refresh arrives, which is how the test sees that
        // the local wipe came before the first request.
        for (const auto& [name, value] : secrets_->items) keychain_at_refresh.push_back(name);
        reply(res, 200, sign_in_tokens_json("a-traded", "r-traded"));
    });
    client_->sign_out();
    // The old refresh token is sent although its entry is already erased, so sign-out must hold a
    // copy of it before it wipes the keychain.
    EXPECT_EQ(last_body("POST /v1/auth/refresh"), (json{{"refresh_token", "r-acct-1"}}));
    EXPECT_EQ(logouts(), std::vector<std::string>{"DPoP a-traded"});
    for (const auto& name : keychain_at_refresh)
        EXPECT_NE(name, "account-refresh-token") << "signed out here before the service is asked";
    EXPECT_EQ(secrets_->items.count("account-refresh-token"), 0u);
    EXPECT_EQ(secrets_->items.count("account-refresh-owner"), 0u);
    EXPECT_FALSE(client_->access_token()) << "nothing of the trade is kept";

    // A valid token: the logout alone.
    clear_seen();
    logouts_.clear();
    // These tokens get a fresh 900 s from the advanced clock, so no refresh is needed before the
    // logout.
    sign_in();
    client_->sign_out();
    EXPECT_EQ(count("POST /v1/auth/refresh"), 0);
    EXPECT_EQ(logouts(), std::vector<std::string>{"DPoP a-acct-1"});
}

TEST(SignOut, WithTheServiceOutOfReachTheDeviceIsSignedOut) {
    auto owned = std::make_unique<test_support::MemorySecrets>();
    auto* secrets = owned.get();
    base::ManualClock clock;
    auto made = account::Client::make("http://127.0.0.1:1", std::move(owned), "2.0", clock);
    ASSERT_TRUE(made.ok());
    auto& client = *made.value();
    // Generation 0 is that of a new client. A lifetime of 0 s leaves no valid access token, so
    // sign-out has to get by with neither a refresh nor a logout reaching the service.
    ASSERT_TRUE(
        client.keep_at(0, std::move(*account::read_tokens(sign_in_tokens_json("a", "r", 0)))).ok());
    client.sign_out();
    EXPECT_EQ(secrets->items.count("account-refresh-token"), 0u);
    EXPECT_FALSE(client.signed_in());
}

}  // namespace
