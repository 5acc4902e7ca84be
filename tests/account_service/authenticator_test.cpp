// The service's authenticator rules on virtual time: enrolment at sign-up and after, sign-in with
// a code or a backup code (each good once), the limit on wrong codes, and the password checked
// before any code when the authenticator is disabled.
#include "service_harness.h"
#include "totp.h"

namespace {

using nlohmann::json;
using svc_test::Reply;

// Turns the service's base32 secret back into key bytes. Each character adds five bits and a byte
// leaves as soon as eight are waiting: "MY" gives 12 and 24, so the buffer holds 408 in ten bits,
// and 408 >> 2 is 102, the letter f. Bits left over at the end are dropped; 32 characters make
// exactly 20 bytes.
std::vector<uint8_t> from_base32(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = c >= 'A' && c <= 'Z' ? c - 'A' : c - '2' + 26;
        // Bytes already written out stay in the upper bits and are shifted off the top in time.
        // This does no harm: at most 12 bits are still wanted, and the cast to uint8_t cuts off
        // the rest.
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    return out;
}

// Plays the user's authenticator app next to the harness. secret_ and backup_ belong to the
// account enrolled last, and secret_ has to be filled before code() means anything to the service.
class Authenticator : public svc_test::ServiceHarness {
  protected:
    // The code for the step that now_ falls in, moved by whole 30-second steps. The offset is
    // unsigned, yet code(-2) works: the sum wraps round and lands two steps back.
    std::string code(uint64_t offset_steps = 0) {
        return acctsvc::totp::code_at(secret_, now_ / 30 + offset_steps);
    }
    // An account with the authenticator on: its token; the backup codes kept.
    std::string enrolled(const std::string& email) {
        auto [pending, verification] = verified_signup(email, kPassword);
        EXPECT_EQ(verification["can_skip_totp"], true);
        const std::string secret = verification["totp_secret"];
        EXPECT_EQ(secret.size(), 32u);
        // The trailing & makes the match cover the whole secret, so a longer value that merely
        // begins with it would not pass.
        EXPECT_NE(verification["otpauth_uri"].get<std::string>().find("secret=" + secret + "&"),
                  std::string::npos);
        secret_ = from_base32(secret);
        // With the authenticator neither confirmed nor skipped, finishing is refused, but the
        // pending id stays good: the same id is used for the confirmation and for the second
        // finish below.
        EXPECT_EQ(
            post("/v1/auth/signup/finish", {{"pending", pending}, {"device", device()}}).type(),
            "totp-required");
        // Three steps ahead lies outside the accepted one step either side, so this is a genuine
        // code at the wrong time. It must not use up the pending id.
        EXPECT_EQ(post("/v1/auth/signup/totp", {{"pending", pending}, {"code", code(3)}}).type(),
                  "invalid-code");
        auto confirmed = post("/v1/auth/signup/totp", {{"pending", pending}, {"code", code()}});
        EXPECT_EQ(confirmed.status, 200);
        backup_ = confirmed.body["backup_codes"].get<std::vector<std::string>>();
        EXPECT_EQ(backup_.size(), 10u);
        // A set drops duplicates, so ten entries here mean that all ten codes differ.
        EXPECT_EQ(std::set<std::string>(backup_.begin(), backup_.end()).size(), 10u);
        // It also moves code() on by ten steps, so a test's first sign-in code comes from another
        // step than the one confirmed here.
        now_ += 300;  // the wrong code above leaves the limit's window
        auto finished =
            post("/v1/auth/signup/finish", {{"pending", pending}, {"device", device()}});
        EXPECT_EQ(finished.status, 200);
        EXPECT_EQ(finished.body["me"]["totp_enabled"], true);
        EXPECT_EQ(finished.body["me"]["can_disable_totp"], true);
        return finished.body["access_token"];
    }
    // Second step of a sign-in. The factor is an object holding "code" or "backup_code", or
    // neither; it is copied so that the challenge and device can be added without changing the
    // caller's table row.
    Reply verify(const std::string& challenge, const json& factor) {
        json body = factor;
        body["challenge"] = challenge;
        body["device"] = device("Laptop");
        return post("/v1/auth/login/verify", body);
    }

    static constexpr const char* kPassword = "a long passphrase 42";
    std::vector<uint8_t> secret_;
    std::vector<std::string> backup_;
};

TEST_F(Authenticator, SignInWantsACodeOrABackupCodeEachGoodOnce) {
    enrolled("ann@example.org");
    auto finished = login("ann@example.org", kPassword);
    ASSERT_EQ(finished.status, 200);
    EXPECT_EQ(finished.body["totpRequired"], true);
    const std::string challenge = finished.body["challenge"];
    // Taken once and kept. Time stands still in this test, so the later refusal of the same code
    // comes from its step being spent and not from its age.
    const std::string current = code();
    const struct {
        const char* name;
        json factor;
        int status;
        const char* type;
    } steps[] = {
        {"no code", json::object(), 400, "invalid-code"},
        {"empty code", {{"code", ""}}, 400, "invalid-code"},
        {"unknown backup code", {{"backup_code", "zzzz-zzzz"}}, 400, "invalid-code"},
        {"the right code", {{"code", current}}, 200, ""},
    };
    for (const auto& s : steps) {  // the challenge stays through wrong codes
        SCOPED_TRACE(s.name);
        auto reply = verify(challenge, s.factor);
        EXPECT_EQ(reply.status, s.status);
        EXPECT_EQ(reply.type(), s.type);
    }
    // The code's step is spent; a backup code works once, typed in capitals and without its dash.
    const std::string again = login("ann@example.org", kPassword).body["challenge"];
    // A new challenge does not make the spent code good again: the step is remembered for the
    // account. This is the fourth refusal and the reused backup code below the fifth, so no
    // request here comes after five wrong ones, where the hold would answer instead.
    EXPECT_EQ(verify(again, {{"code", current}}).type(), "invalid-code");
    std::string typed = backup_[0];
    // The codes are two groups of four with a dash at index 4.
    typed.erase(4, 1);
    // toupper is undefined for negative values, which a plain char may hold, hence the step
    // through unsigned char.
    for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(verify(again, {{"backup_code", typed}}).status, 200);
    const std::string third = login("ann@example.org", kPassword).body["challenge"];
    // The original spelling is refused as well, so both spellings count as one code. The store
    // then shows nine of the ten left.
    EXPECT_EQ(verify(third, {{"backup_code", backup_[0]}}).type(), "invalid-code");
    EXPECT_EQ(store_->backup_codes_left(store_->account_by_email("ann@example.org")->id), 9u);
}

TEST_F(Authenticator, FiveWrongCodesAreRateLimitedUntilTheWindowPasses) {
    enrolled("bo@example.org");
    const std::string challenge = login("bo@example.org", kPassword).body["challenge"];
    // All five are answered as plain wrong codes; the hold shows from the sixth request on.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(verify(challenge, {{"code", "000000"}}).type(), "invalid-code");
    now_ += 100;
    auto held = verify(challenge, {{"code", code()}});
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.type(), "rate-limited");
    // The window is 300 s and the five wrong codes came 100 s ago, which leaves 200.
    EXPECT_EQ(held.body["retry_after"], 200);
    // The hold covers backup codes too, so switching to the other factor is no way round it.
    EXPECT_EQ(verify(challenge, {{"backup_code", backup_[1]}}).status, 429);
    now_ += 200;
    // Exactly 300 s after the wrong codes the hold is over, and the challenge from before it still
    // serves.
    EXPECT_EQ(verify(challenge, {{"code", code()}}).status, 200);
}

TEST_F(Authenticator, DisablingChecksThePasswordBeforeTheCode) {
    const std::string token = enrolled("cy@example.org");
    // Wrong passwords, each with a good backup code: nothing spent, nothing counted, still on.
    for (int i = 0; i < 6; ++i) {
        auto [pending, ke3] = confirm("/v1/auth/totp/disable/start", token, "not the passphrase");
        // With a wrong password the client cannot finish its side of OPAQUE, so there is no proof
        // to send. The empty one is posted all the same, to see the service refuse it.
        EXPECT_TRUE(ke3.empty());
        auto reply = post("/v1/auth/totp/disable/finish",
                          {{"pending", pending}, {"ke3", ke3}, {"backup_code", backup_[0]}}, token);
        EXPECT_EQ(reply.type(), "invalid-credentials");
    }
    EXPECT_EQ(call(keys_, "GET", "/v1/me", nullptr, token).body["totp_enabled"], true);
    // The right password with a wrong code is refused and the pending id is used up.
    auto [pending, ke3] = confirm("/v1/auth/totp/disable/start", token, kPassword);
    // Three digits can never match a six-digit code, so this refusal does not hang on chance.
    EXPECT_EQ(post("/v1/auth/totp/disable/finish",
                   {{"pending", pending}, {"ke3", ke3}, {"code", "123"}}, token)
                  .type(),
              "invalid-code");
    EXPECT_EQ(post("/v1/auth/totp/disable/finish",
                   {{"pending", pending}, {"ke3", ke3}, {"backup_code", backup_[0]}}, token)
                  .type(),
              "not-found");
    auto [second, proof] = confirm("/v1/auth/totp/disable/start", token, kPassword);
    // The same backup code still works after seven refused requests that carried it, which shows
    // that neither a wrong password nor a used-up pending id spends it.
    EXPECT_EQ(post("/v1/auth/totp/disable/finish",
                   {{"pending", second}, {"ke3", proof}, {"backup_code", backup_[0]}}, token)
                  .status,
              204);
    const json me = call(keys_, "GET", "/v1/me", nullptr, token).body;
    EXPECT_EQ(me["totp_enabled"], false);
    EXPECT_EQ(me["can_disable_totp"], false);
    EXPECT_EQ(login("cy@example.org", kPassword).body["totpRequired"], false);
}

TEST_F(Authenticator, SetUpAfterSignUpWaitsThroughAWrongCodeAndGoesWithAnEmptyProof) {
    auto [pending, verification] = verified_signup("di@example.org", kPassword);
    const std::string token =
        post("/v1/auth/signup/finish",
             {{"pending", pending}, {"device", device()}, {"skip_totp", true}})
            .body["access_token"];
    EXPECT_EQ(call(keys_, "GET", "/v1/me", nullptr, token).body["totp_enabled"], false);
    json started;
    // The set-up asks for the password again. The start reply is kept because it also carries the
    // new secret and its URI.
    auto [setup, ke3] = confirm("/v1/auth/totp/setup", token, kPassword, &started);
    EXPECT_EQ(started["otpauth_uri"], "otpauth://totp/Halvane:di@example.org?secret=" +
                                          started["totp_secret"].get<std::string>() +
                                          "&issuer=Halvane&algorithm=SHA1&digits=6&period=30");
    secret_ = from_base32(started["totp_secret"]);
    // Two steps back is just outside the window. Unlike when disabling, a wrong code leaves the
    // pending id standing, and the next request repeats the same id and proof with the right code.
    EXPECT_EQ(
        post("/v1/auth/totp/confirm", {{"pending", setup}, {"ke3", ke3}, {"code", code(-2)}}, token)
            .type(),
        "invalid-code");
    auto confirmed =
        post("/v1/auth/totp/confirm", {{"pending", setup}, {"ke3", ke3}, {"code", code()}}, token);
    ASSERT_EQ(confirmed.status, 200);
    EXPECT_EQ(confirmed.body["backup_codes"].size(), 10u);
    EXPECT_EQ(call(keys_, "GET", "/v1/me", nullptr, token).body["totp_enabled"], true);
    // A second set-up while one is on is refused.
    auto again = opaque::login_start(kPassword);
    // Only the start is sent, since the refusal comes there; confirm() would not do, as it expects
    // a 200.
    EXPECT_EQ(post("/v1/auth/totp/setup", {{"ke1", account::api::b64(again->ke1)}}, token).type(),
              "conflict");
}

TEST_F(Authenticator, AnEmptyProofDropsTheWaitingSetUp) {
    auto [pending, verification] = verified_signup("el@example.org", kPassword);
    const std::string token =
        post("/v1/auth/signup/finish",
             {{"pending", pending}, {"device", device()}, {"skip_totp", true}})
            .body["access_token"];
    json started;
    auto [setup, ke3] = confirm("/v1/auth/totp/setup", token, kPassword, &started);
    secret_ = from_base32(started["totp_secret"]);
    // A failed proof ends the set-up, where a wrong code would leave it waiting. The genuine proof
    // and code sent next therefore find nothing.
    EXPECT_EQ(post("/v1/auth/totp/confirm", {{"pending", setup}, {"ke3", ""}, {"code", ""}}, token)
                  .type(),
              "invalid-credentials");
    EXPECT_EQ(
        post("/v1/auth/totp/confirm", {{"pending", setup}, {"ke3", ke3}, {"code", code()}}, token)
            .type(),
        "not-found");
    EXPECT_EQ(call(keys_, "GET", "/v1/me", nullptr, token).body["totp_enabled"], false);
}

}  // namespace

TEST_F(Authenticator, FiveWrongPasswordsHoldTheAccountsSignInsOffForFiveMinutes) {
    enrolled("cy@example.org");
    // This replaces secret_ and backup_ of the first account, which does not matter here: no
    // sign-in below goes beyond the password.
    enrolled("di@example.org");
    // Empty KE3s: each a wrong password without the client's key stretching.
    const auto wrong_password = [this](const std::string& email) {
        auto start = opaque::login_start("not the password");
        auto started =
            post("/v1/auth/login", {{"email", email}, {"ke1", account::api::b64(start->ke1)}});
        return post("/v1/auth/login/finish", {{"login", started.body["login"]}, {"ke3", ""}});
    };
    // The failures fall at 0, 10, 20, 30 and 40 s, and the clock stands at 50 afterwards. The next
    // 60 s bring it to 110, and 190 more to 300, when the first failure leaves the window.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(wrong_password("cy@example.org").type(),
                  "invalid-credentials");
        now_ += 10;
    }
    now_ += 60;
    auto held = wrong_password("cy@example.org");
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(held.type(), "rate-limited");
    EXPECT_EQ(held.body["retry_after"], 300 - 110) << "until the oldest is five minutes old";
    EXPECT_EQ(login("cy@example.org", kPassword).type(), "rate-limited")
        << "the right password waits too";
    // Both accounts sign in with the same keys and from the same IP, so the hold must hang on the
    // account.
    EXPECT_EQ(login("di@example.org", kPassword).status, 200) << "another account is not held";
    now_ += 190;
    EXPECT_EQ(login("cy@example.org", kPassword).status, 200);
}

class RequiredAuthenticator : public Authenticator {
  protected:
    // Set in the constructor because GoogleTest builds the fixture before it calls SetUp, and
    // SetUp is where the service's configuration reads the flag.
    RequiredAuthenticator() { require_totp_ = true; }
};

TEST_F(RequiredAuthenticator, NoSkippingTheAuthenticator) {
    auto [pending, verification] = verified_signup("ed@example.org", kPassword);
    EXPECT_EQ(verification["can_skip_totp"], false);
    // The service itself must refuse the skip; can_skip_totp merely tells the client beforehand.
    auto skipped = post("/v1/auth/signup/finish",
                        {{"pending", pending}, {"device", device()}, {"skip_totp", true}});
    EXPECT_EQ(skipped.status, 409);
    EXPECT_EQ(skipped.type(), "deferral-disabled");
}
