// Sign-up, reset, the authenticator and deletion on the client against a scripted service that
// speaks real OPAQUE: what is sent (and what is not), the pending set-up's life on virtual time,
// and the check that keeps a disabling current.
#include "account/opaque.h"
#include "account/opaque_server.h"
#include "scripted_service.h"

namespace {

using nlohmann::json;
using test_support::ScriptedService;

// OpaqueAccount registers this password, so with any other the login fails to finish on the
// client.
constexpr const char* kPassword = "a long passphrase 42";

// One account's OPAQUE registration on the service side: answers KE1 with KE2.
struct OpaqueAccount {
    // Member initialisers run before the constructor body, so the setup exists when the
    // registration below uses it; record is filled there.
    opaque::server::Setup setup = std::move(*opaque::server::make_setup().value);
    std::array<uint8_t, opaque::kRecordBytes> record{};

    // Plays both sides of one registration: the client's request, the service's response and the
    // client's finish, whose record is what the service keeps for login.
    OpaqueAccount() {
        auto reg = opaque::register_start(kPassword);
        auto response = opaque::server::registration_response(setup, reg.value->request, id());
        record = *opaque::register_finish(std::move(*reg.value), kPassword, *response.value).value;
    }
    // Registration and login must use the same id. The string is static because the span only
    // points at its bytes and would otherwise dangle after the return.
    static std::span<const uint8_t> id() {
        static const std::string name = "acct-1";
        return {reinterpret_cast<const uint8_t*>(name.data()), name.size()};
    }
    std::string ke2_for(const json& body) {
        auto ke1 = account::api::read_b64(body["ke1"]);
        // KE2 answers one particular KE1, so it has to be computed for each request and cannot be
        // a fixed route answer.
        auto response = opaque::server::login_respond(setup, record, id(), *ke1);
        return account::api::b64(response->ke2);
    }
};

class Signup : public ScriptedService {
  protected:
    // The service's answer to a first request that carries KE1.
    void answer_ke1(const std::string& request, json extra = json::object()) {
        // extra is captured by value since the handler runs after this call has returned; the copy
        // in body is needed because a captured value is const here.
        on(request, [this, extra](const httplib::Request& req, httplib::Response& res) {
            json body = extra;
            body["pending"] = "p-1";
            body["ke2"] = account_.ke2_for(json::parse(req.body));
            reply(res, 200, body);
        });
    }
    void answer_setup() {
        answer_ke1("POST /v1/auth/totp/setup",
                   {{"totp_secret", "SECRET"}, {"otpauth_uri", "otpauth://x"}});
    }
    OpaqueAccount account_;
};

TEST_F(Signup, SignUpChecksConsentsThenPasswordBeforeSending) {
    // The first row breaks both rules and expects "consents-required", which fixes the order of
    // the checks. In the last row the password is long enough but contains "annabel", the part of
    // the address before the @.
    const struct {
        const char* name;
        bool terms, personal;
        const char* email;
        const char* password;
        const char* failure;
    } cases[] = {
        {"no terms, weak password", false, true, "ann@example.org", "short", "consents-required"},
        {"no personal data", true, false, "ann@example.org", kPassword, "consents-required"},
        {"too short", true, true, "ann@example.org", "short", "weak-password"},
        {"holds the local part", true, true, "annabel@example.org", "my annabel passphrase",
         "weak-password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = client_->sign_up(c.email, c.password, c.terms, c.personal, "en");
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error().code, c.failure);
    }
    EXPECT_TRUE(seen().empty());
}

TEST_F(Signup, SignUpSendsTheRegistrationAndTheRecord) {
    on("POST /v1/auth/signup", [this](const httplib::Request& req, httplib::Response& res) {
        auto request = account::api::read_b64(json::parse(req.body)["registration_request"]);
        // Uses the fixture's setup and id; the client needs a real response to this very request,
        // or it could not finish the registration and build a record.
        auto response =
            opaque::server::registration_response(account_.setup, *request, OpaqueAccount::id());
        reply(res, 200,
              {{"pending", "p-9"}, {"registration_response", account::api::b64(*response.value)}});
    });
    answer("POST /v1/auth/signup/record", 204);
    auto made = client_->sign_up("ann@example.org", kPassword, true, true, "de");
    ASSERT_TRUE(made.ok()) << made.error().code;
    EXPECT_EQ(made.value(), "p-9");
    const json start = last_body("POST /v1/auth/signup");
    EXPECT_EQ(start["lang"], "de");
    EXPECT_EQ(start["consents"], (json{{"terms", true}, {"personal_data", true}}));
    const json record = last_body("POST /v1/auth/signup/record");
    EXPECT_EQ(record["pending"], "p-9");
    EXPECT_TRUE(
        opaque::server::valid_record(*account::api::read_b64(record["registration_record"])));
    // A reply without its response is unreadable: "network", and no record goes out.
    clear_seen();
    answer("POST /v1/auth/signup", 200, {{"pending", "p-9"}});
    EXPECT_EQ(client_->sign_up("ann@example.org", kPassword, true, true, "de").error().code,
              "network");
    // The run above already sent one record, so this count is meaningful only because the seen
    // requests were cleared.
    EXPECT_EQ(count("POST /v1/auth/signup/record"), 0);
}

TEST_F(Signup, ResetChecksThePasswordAgainstNoAddress) {
    answer("POST /v1/auth/password/reset", 200, {{"pending", "r-1"}});
    EXPECT_EQ(client_->reset_start("annabel@example.org").value(), "r-1");
    on("POST /v1/auth/password/reset/verify",
       [this](const httplib::Request& req, httplib::Response& res) {
           auto request = account::api::read_b64(json::parse(req.body)["registration_request"]);
           auto response =
               opaque::server::registration_response(account_.setup, *request, OpaqueAccount::id());
           reply(res, 200, {{"registration_response", account::api::b64(*response.value)}});
       });
    answer("POST /v1/auth/password/reset/finish", 204);
    // The length is still checked on the device, before the code goes to the service.
    EXPECT_EQ(client_->reset_finish("r-1", "123456", "short")->code, "weak-password");
    EXPECT_EQ(count("POST /v1/auth/password/reset/verify"), 0);
    // The same password that sign-up refused for holding "annabel" passes: reset_finish() gets
    // only the pending id, so there is no address to compare it with.
    EXPECT_FALSE(client_->reset_finish("r-1", "123456", "my annabel passphrase"));
    EXPECT_EQ(last_body("POST /v1/auth/password/reset/verify")["code"], "123456");
    EXPECT_EQ(last_body("POST /v1/auth/password/reset/finish")["pending"], "r-1");
}

TEST_F(Signup, FinishSendsSkipOnlyWhenSkipping) {
    on("POST /v1/auth/signup/finish", [](const httplib::Request&, httplib::Response& res) {
        json me = {{"id", "acct-1"},
                   {"email", "a@example.org"},
                   {"name", "a"},
                   {"initials", "A"},
                   {"address_book", "setup"}};
        reply(res, 200,
              {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 900}, {"me", me}});
    });
    for (const bool skip : {false, true}) {
        ASSERT_TRUE(client_->finish_signup("p-1", skip).ok());
        const json body = last_body("POST /v1/auth/signup/finish");
        // When not skipping, the member is absent, not false.
        EXPECT_EQ(body.contains("skip_totp"), skip);
        if (skip) {
            EXPECT_EQ(body["skip_totp"], true);
        }
        // The service gets this device's public wrap key here, the one wrapped_for_device() wraps
        // the book key for.
        EXPECT_EQ(body["device"]["wrap_key"],
                  account::api::b64(client_->api().keys().wrap_public()));
        EXPECT_TRUE(client_->signed_in());
        client_->forget();
    }
}

TEST_F(Signup, SetUpWaitsForItsConfirmation) {
    sign_in();
    answer_setup();
    // The life is exclusive at its end: at exactly 120 s the set-up is already "expired". The last
    // row signs the same account in again, so it shows that a new sign-in ends the set-up even
    // with the account unchanged.
    const struct {
        const char* name;
        std::function<void()> between;  // after the set-up, before the confirmation
        std::string pending;
        const char* failure;  // of the confirmation; none: it reaches the service
    } cases[] = {
        {"within the time", [] {}, "p-1", nullptr},
        {"121 s later", [this] { clock_.advance_us(121'000'000); }, "p-1", "expired"},
        {"at 120 s", [this] { clock_.advance_us(120'000'000); }, "p-1", "expired"},
        {"another set-up's id", [] {}, "p-other", "expired"},
        {"after a sign-out and a sign-in",
         [this] {
             client_->forget();
             sign_in();
         },
         "p-1", "expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("POST /v1/auth/totp/confirm", 200, {{"backup_codes", {"c1", "c2"}}});
        // Each row starts a set-up of its own, with its 120 s counted from the virtual time at
        // that point; the clock is never set back.
        auto setup = client_->totp_setup(kPassword);
        ASSERT_TRUE(setup.ok()) << setup.error().code;
        // The service's totp_secret and otpauth_uri come out as secret and uri, and the KE2 is not
        // passed on.
        EXPECT_EQ(json(account::mfa::to_json(setup.value())),
                  (json{{"pending", "p-1"}, {"secret", "SECRET"}, {"uri", "otpauth://x"}}));
        clear_seen();
        c.between();
        auto confirmed = client_->totp_confirm(c.pending, "123456");
        if (c.failure) {
            ASSERT_FALSE(confirmed.ok());
            EXPECT_EQ(confirmed.error().code, c.failure);
            // The confirmations of earlier rows were cleared, so 0 proves that the refusal came
            // from the client.
            EXPECT_EQ(count("POST /v1/auth/totp/confirm"), 0);
            // Another set-up's id leaves this one waiting.
            if (c.pending != "p-1") {
                EXPECT_TRUE(client_->totp_confirm("p-1", "123456").ok());
            }
        } else {
            ASSERT_TRUE(confirmed.ok()) << confirmed.error().code;
            EXPECT_EQ(confirmed.value(), (std::vector<std::string>{"c1", "c2"}));
            EXPECT_EQ(last_body("POST /v1/auth/totp/confirm")["code"], "123456");
            // A finished login gives a 64-byte KE3; the client sends "" when the password was
            // wrong, so the size shows that a real proof went out.
            EXPECT_EQ(
                account::api::read_b64(last_body("POST /v1/auth/totp/confirm")["ke3"])->size(),
                64u);
            // A confirmation that succeeded empties the slot.
            EXPECT_EQ(client_->totp_confirm(c.pending, "123456").error().code, "expired");
        }
    }
}

// The service turned the factor on while the sign-in changed: its backup codes are shown only
// when the account that began the confirmation is signed in again.
TEST_F(Signup, AcceptedConfirmationShowsItsCodesToItsOwnAccount) {
    const struct {
        const char* name;
        std::function<void()> during;  // while the confirmation is at the service
        const char* failure;
    } cases[] = {
        {"nothing changed", [] {}, nullptr},
        {"the same account signed in again",
         [this] {
             // The same change before the confirmation is sent makes it "expired"; once the
             // service has accepted it, only the account id has to match, so the codes are shown.
             client_->forget();
             sign_in();
         },
         nullptr},
        {"signed out", [this] { client_->forget(); }, "expired"},
        {"another account",
         [this] {
             client_->forget();
             sign_in("acct-2");
         },
         "expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in();
        answer_setup();
        ASSERT_TRUE(client_->totp_setup(kPassword).ok());
        on("POST /v1/auth/totp/confirm", [&c](const httplib::Request&, httplib::Response& res) {
            // The sign-in changes before the reply is written, so the client finds it changed when
            // it handles the codes.
            c.during();
            reply(res, 200, {{"backup_codes", {"c1", "c2"}}});
        });
        auto confirmed = client_->totp_confirm("p-1", "123456");
        if (c.failure) {
            ASSERT_FALSE(confirmed.ok());
            EXPECT_EQ(confirmed.error().code, c.failure);
        } else {
            ASSERT_TRUE(confirmed.ok()) << confirmed.error().code;
            EXPECT_EQ(confirmed.value(), (std::vector<std::string>{"c1", "c2"}));
        }
        // Either way the set-up is over.
        clear_seen();
        EXPECT_EQ(client_->totp_confirm("p-1", "123456").error().code, "expired");
        // Count 0 shows that the slot is empty on the client; the route would still have answered
        // 200 with codes.
        EXPECT_EQ(count("POST /v1/auth/totp/confirm"), 0);
        client_->forget();
    }
}

TEST_F(Signup, ConfirmationKeepsTheSetUpAfterAWrongCodeOrNoAnswer) {
    sign_in();
    answer_setup();
    // A mistyped code or an unreadable reply leaves the set-up waiting for another try; a rate
    // limit or refused credentials drops it. kept says whether the second confirmation below can
    // succeed.
    const struct {
        const char* name;
        int status;
        json body;
        const char* failure;
        bool kept;
    } cases[] = {
        {"mistyped code", 400, {{"type", "invalid-code"}}, "invalid-code", true},
        {"unreadable reply", 200, {{"codes", 1}}, "network", true},
        {"rate-limited",
         429,
         {{"type", "rate-limited"}, {"retry_after", 100}},
         "rate-limited",
         false},
        {"refused", 401, {{"type", "invalid-credentials"}}, "invalid-credentials", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(client_->totp_setup(kPassword).ok());
        answer("POST /v1/auth/totp/confirm", c.status, c.body);
        EXPECT_EQ(client_->totp_confirm("p-1", "111111").error().code, c.failure);
        const std::string first = last_body("POST /v1/auth/totp/confirm")["ke3"];
        // From here the service accepts, so a second try that fails was stopped by the client
        // itself.
        answer("POST /v1/auth/totp/confirm", 200, {{"backup_codes", json::array()}});
        // 60 s is half of the set-up's 120 s, so age is not what ends it in any row.
        clock_.advance_us(60'000'000);
        auto again = client_->totp_confirm("p-1", "222222");
        EXPECT_EQ(again.ok(), c.kept);
        if (c.kept) {
            // The KE3 is kept with the set-up and sent again; only the code differs between the
            // two tries.
            EXPECT_EQ(last_body("POST /v1/auth/totp/confirm")["ke3"], first);  // the same proof
        }
    }
}

TEST_F(Signup, SetUpWithAWrongPasswordDropsItAtTheService) {
    sign_in();
    answer_setup();
    answer("POST /v1/auth/totp/confirm", 401, {{"type", "invalid-credentials"}});
    EXPECT_EQ(client_->totp_setup("not the passphrase").error().code, "invalid-credentials");
    // A wrong password shows only when the client processes the KE2, after the service has opened
    // "p-1"; the client then answers with an empty proof and code instead of leaving "p-1"
    // unanswered.
    EXPECT_EQ(last_body("POST /v1/auth/totp/confirm"),
              (json{{"pending", "p-1"}, {"ke3", ""}, {"code", ""}}));
    // Getting "expired" and not the route's "invalid-credentials" shows that no set-up is waiting
    // and nothing was sent.
    EXPECT_EQ(client_->totp_confirm("p-1", "123456").error().code, "expired");
}

TEST_F(Signup, DisablingAndDeletionSendTheirFactor) {
    sign_in();
    answer_ke1("POST /v1/auth/totp/disable/start");
    answer_ke1("POST /v1/account/delete");
    answer("POST /v1/auth/totp/disable/finish", 204);
    answer("POST /v1/account/delete/finish", 204);
    // In the last row the service accepts, yet the caller still gets "invalid-credentials": the
    // client could not finish the login, so a 204 does not count as success. An empty code sends
    // neither "code" nor "backup_code".
    const struct {
        const char* name;
        const char* password;
        const char* code;
        bool backup;
        json factor;  // the members besides pending and ke3
        const char* failure;
    } cases[] = {
        {"authenticator code", kPassword, "123456", false, {{"code", "123456"}}, nullptr},
        {"backup code", kPassword, "abcd-efgh", true, {{"backup_code", "abcd-efgh"}}, nullptr},
        {"no code", kPassword, "", false, json::object(), nullptr},
        {"wrong password, accepted",
         "not the passphrase",
         "123456",
         false,
         {{"code", "123456"}},
         "invalid-credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client_->totp_disable(c.password, c.code, c.backup),
                  c.failure ? std::optional(account::Failure(c.failure)) : std::nullopt);
        json sent = last_body("POST /v1/auth/totp/disable/finish");
        EXPECT_EQ(sent["pending"], "p-1");
        // The proof is empty exactly when the password was wrong, since only that row names a
        // failure.
        EXPECT_EQ(sent["ke3"].get<std::string>().empty(), c.failure != nullptr);
        sent.erase("pending");
        sent.erase("ke3");
        // With the two common members removed, the whole object is compared, so an extra factor
        // would fail too.
        EXPECT_EQ(sent, c.factor);
    }
    // A refused wrong password passes the service's failure through.
    answer("POST /v1/auth/totp/disable/finish", 401, {{"type", "invalid-credentials"}});
    EXPECT_EQ(client_->totp_disable("not the passphrase", "123456", false)->code,
              "invalid-credentials");
    answer("POST /v1/auth/totp/disable/finish", 400, {{"type", "invalid-code"}});
    EXPECT_EQ(client_->totp_disable(kPassword, "123456", false)->code, "invalid-code");

    EXPECT_FALSE(client_->delete_account(kPassword, "abcd-efgh", true));
    json sent = last_body("POST /v1/account/delete/finish");
    EXPECT_EQ(sent["backup_code"], "abcd-efgh");
    EXPECT_FALSE(sent.contains("code"));
    // A deletion that succeeds also ends the sign-in on this device.
    EXPECT_FALSE(client_->signed_in());
    EXPECT_EQ(client_->account_id().error().code, "unauthorized");
}

TEST_F(Signup, DeletionThatFailsKeepsTheSignIn) {
    sign_in();
    // The account's recovery entry must outlive a failed deletion and go with a successful one;
    // the test only looks at whether it is present.
    ASSERT_TRUE(secrets_->set(client_->recovery_name("acct-1"), "null").ok());
    answer_ke1("POST /v1/account/delete");
    answer("POST /v1/account/delete/finish", 401, {{"type", "invalid-credentials"}});
    EXPECT_EQ(client_->delete_account("not the passphrase", "", false)->code,
              "invalid-credentials");
    EXPECT_EQ(client_->account_id().value(), "acct-1");
    EXPECT_TRUE(secrets_->get_checked(client_->recovery_name("acct-1")).state() ==
                account::SecretRead::State::present);
    answer("POST /v1/account/delete/finish", 204);
    EXPECT_FALSE(client_->delete_account(kPassword, "", false));
    EXPECT_TRUE(secrets_->get_checked(client_->recovery_name("acct-1")).state() ==
                account::SecretRead::State::absent);
}

// A sign-out and sign-in while a disabling waited for the authenticator lock: it answers
// "expired", sends nothing and leaves the new sign-in's set-up waiting.
TEST_F(Signup, DisablingOfAnEarlierSignInClearsNothing) {
    sign_in();
    // The generation of the first sign-in; forget() and the second sign_in() leave it stale,
    // though the account is again "acct-1".
    const uint64_t before = client_->book_generation();
    client_->forget();
    sign_in();
    answer_setup();
    ASSERT_TRUE(client_->totp_setup(kPassword).ok());
    answer_ke1("POST /v1/auth/totp/disable/start");
    clear_seen();
    EXPECT_EQ(client_->totp_disable_at(before, kPassword, "123456", false),
              std::optional(account::Failure("expired")));
    EXPECT_EQ(count("POST /v1/auth/totp/disable/start"), 0);
    answer("POST /v1/auth/totp/confirm", 200, {{"backup_codes", {"c1"}}});
    // Confirming "p-1" works only if the stale disabling left the set-up in place.
    EXPECT_TRUE(client_->totp_confirm("p-1", "123456").ok());
}

// The check a disabling runs before its first request, after each reply and after its local step.
TEST_F(Signup, DisablingStaysCurrentFor120Seconds) {
    // The 120 s limit is exclusive, as for a set-up: 119'000'000 us still passes, 120'000'000 us
    // does not.
    const struct {
        const char* name;
        std::function<void()> during;  // while the first request is at the service
        const char* failure;
    } cases[] = {
        {"119 s", [this] { clock_.advance_us(119'000'000); }, nullptr},
        {"120 s", [this] { clock_.advance_us(120'000'000); }, "expired"},
        {"signed out", [this] { client_->forget(); }, "expired"},
        {"another account", [this] { client_->set_account("acct-2"); }, "expired"},
        {"pending set-up cleared",
         [this] {
             // Comparing account ids alone would miss this: the id is "acct-1" before and after,
             // so the check must also notice that the pending state was cleared.
             client_->set_account("acct-2");  // clears the pending state...
             client_->set_account("acct-1");  // ...and the account is the same again
         },
         "expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in();
        on("POST /v1/auth/totp/disable/start", [this, &c](const httplib::Request& req,
                                                          httplib::Response& res) {
            c.during();
            // The KE2 is genuine and the password right, so a failing row fails only for what
            // during() did.
            reply(res, 200, {{"pending", "p-1"}, {"ke2", account_.ke2_for(json::parse(req.body))}});
        });
        answer("POST /v1/auth/totp/disable/finish", 204);
        clear_seen();
        const auto result = client_->totp_disable(kPassword, "123456", false);
        EXPECT_EQ(result, c.failure ? std::optional(account::Failure(c.failure)) : std::nullopt);
        // A disabling that is no longer current stops after the first reply, before the code or
        // proof is sent.
        EXPECT_EQ(count("POST /v1/auth/totp/disable/finish"), c.failure ? 0 : 1);
        client_->forget();
    }
}

}  // namespace
