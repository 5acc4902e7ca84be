// The local account service refuses every proof that is not fresh, unique, signed by the key the
// token is bound to and made for this very request, with a type other than "unauthorized".
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>

#include "account/api.h"
#include "account/problem.h"
#include "account_process.h"
#include "account_signup.h"
#include "support/temp_dir.h"

namespace {

using account::Api;
using account::DeviceKeys;
using nlohmann::json;

// Wall-clock seconds, because the service compares a proof's time with its own clock.
uint64_t now_s() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A random id for each proof, so that two proofs made in the same second still differ and no case
// is refused as a replay by accident.
std::array<uint8_t, 16> fresh_jti() {
    std::array<uint8_t, 16> jti;
    randombytes_buf(jti.data(), jti.size());
    return jti;
}

// Gives each test its own service over an empty state folder, so accounts and used proofs do not
// carry over from one test to the next.
class AccountService : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service_.running()); }

    // A raw GET /v1/me with the proof given, so that tests can send proofs the client never would.
    httplib::Result get_me(const std::string& token, const std::string& proof) {
        httplib::Client http(service_.base());
        return http.Get("/v1/me", {{"Authorization", "DPoP " + token}, {"DPoP", proof}});
    }

    // The folder is declared before the service because the service is built from its path, and
    // members are destroyed in reverse order, so the folder outlives the service.
    test_support::TempDir dir_;
    itest::AccountProcess service_{dir_.path()};
};

TEST_F(AccountService, SignUpThenSignInThroughOpaque) {
    const Api api(service_.base(), DeviceKeys::ephemeral(), "1.0");
    const json up = itest::sign_up(api, service_, "ana@example.org", "correct horse");
    ASSERT_TRUE(up.is_object());
    EXPECT_EQ(up["me"]["email"], "ana@example.org");
    const json in = itest::sign_in(api, "ana@example.org", "correct horse");
    ASSERT_TRUE(in.is_object());
    EXPECT_EQ(in["me"]["id"], up["me"]["id"]);
    // A failed sign-in comes back as JSON null, not as an error object.
    EXPECT_TRUE(itest::sign_in(api, "ana@example.org", "wrong horse").is_null());
    // The call goes through the same Api that signed in, since the access token is bound to that
    // Api's keys.
    auto me = api.call("GET", "/v1/me", in["access_token"].get<std::string>());
    ASSERT_TRUE(me.ok());
    EXPECT_EQ(me.value()["id"], up["me"]["id"]);
}

TEST_F(AccountService, RefusedProofsAreNeverUnauthorized) {
    // A second key pair that never signed in. Its proofs are well formed and correctly signed, so
    // only the binding of the token can refuse them.
    const DeviceKeys keys = DeviceKeys::ephemeral();
    const Api api(service_.base(), DeviceKeys::ephemeral(), "1.0");
    const json tokens = itest::sign_up(api, service_, "bo@example.org", "pw for bo");
    ASSERT_TRUE(tokens.is_object());
    const std::string token = tokens["access_token"];
    const std::string url = service_.base() + "/v1/me";
    const auto& own = api.keys();

    // This proof has to pass once. That shows the proofs built here are acceptable, and it uses up
    // the id, which makes the first entry of the cases a replay.
    const std::string good = own.proof_at("GET", url, token, now_s(), fresh_jti());
    auto first = get_me(token, good);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);

    std::string tampered = own.proof_at("GET", url, token, now_s(), fresh_jti());
    // Swapping A and B, or putting A for anything else, always changes the character. It is not
    // the last one, because the final character of unpadded base64url can carry bits that decoding
    // drops.
    tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        good,                                                                  // replayed
        tampered,                                                              // signature broken
        own.proof_at("GET", url, token, now_s() - 600, fresh_jti()),           // stale
        own.proof_at("GET", url, token, now_s() + 600, fresh_jti()),           // from the future
        own.proof_at("POST", url, token, now_s(), fresh_jti()),                // other method
        own.proof_at("GET", url + "x", token, now_s(), fresh_jti()),           // other URL
        own.proof_at("GET", url, std::string("other"), now_s(), fresh_jti()),  // other token
        own.proof_at("GET", url, std::nullopt, now_s(), fresh_jti()),          // no token hash
        keys.proof_at("GET", url, token, now_s(), fresh_jti()),                // key the token is not bound to
        "not.a.proof",
    };
    // Each entry differs from a good proof in one respect and must give the same status and code.
    // The proof is printed on failure to tell which case it was.
    for (const std::string& proof : cases) {
        auto reply = get_me(token, proof);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
        EXPECT_EQ(account::api::problem(reply->status, reply->body).code, "invalid-proof") << proof;
    }
    // A query is not part of the proven URL.
    httplib::Client http(service_.base());
    // Here "?x=1" is added to both the request and the URL given to the proof, and it passes,
    // while the plain "x" added to the path above was refused.
    auto with_query = http.Get("/v1/me?x=1", {{"Authorization", "DPoP " + token},
                                              {"DPoP", own.proof_at("GET", url + "?x=1", token, now_s(), fresh_jti())}});
    ASSERT_TRUE(with_query);
    EXPECT_EQ(with_query->status, 200);
}

TEST_F(AccountService, RefreshRotatesAndIsBoundToItsDevice) {
    const Api api(service_.base(), DeviceKeys::ephemeral(), "1.0");
    const json tokens = itest::sign_up(api, service_, "cy@example.org", "pw for cy");
    ASSERT_TRUE(tokens.is_object());
    const json body = {{"refresh_token", tokens["refresh_token"]}};
    // No access token is sent: the refresh token in the body and the proof of the device's key are
    // enough.
    auto refreshed = api.call("POST", "/v1/auth/refresh", std::nullopt, &body);
    ASSERT_TRUE(refreshed.ok());
    EXPECT_EQ(refreshed.value()["me"]["id"], tokens["me"]["id"]);
    auto again = api.call("POST", "/v1/auth/refresh", std::nullopt, &body);  // used up
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, "unauthorized");

    // Another device cannot use this device's refresh token.
    const Api thief(service_.base(), DeviceKeys::ephemeral(), "1.0");
    // This uses the token from the rotation, which is still unused. The refusal therefore comes
    // from the wrong key, and shows as "invalid-proof" where a used-up token gives "unauthorized".
    const json stolen = {{"refresh_token", refreshed.value()["refresh_token"]}};
    EXPECT_EQ(thief.call("POST", "/v1/auth/refresh", std::nullopt, &stolen).error().code, "invalid-proof");
}

// Stands outside the fixture because it runs two services in turn over one folder.
TEST(AccountServiceState, AccountsAndTokensSurviveARestart) {
    test_support::TempDir dir;
    // The device secret is kept across the restart. With new keys the refresh token would be
    // refused, as it is bound to the old ones.
    std::array<uint8_t, DeviceKeys::kStoredBytes> secret;
    randombytes_buf(secret.data(), secret.size());
    json tokens;
    {
        // The inner scope ends the first service before the second one opens the same state
        // folder.
        itest::AccountProcess first(dir.path());
        ASSERT_TRUE(first.running());
        const Api api(first.base(), DeviceKeys(secret), "1.0");
        tokens = itest::sign_up(api, first, "di@example.org", "pw for di");
        ASSERT_TRUE(tokens.is_object());
    }
    itest::AccountProcess restarted(dir.path());
    ASSERT_TRUE(restarted.running());
    // The port is chosen anew at each start, so the restarted service needs its own Api with the
    // same keys.
    const Api api(restarted.base(), DeviceKeys(secret), "1.0");
    const json body = {{"refresh_token", tokens["refresh_token"]}};
    auto refreshed = api.call("POST", "/v1/auth/refresh", std::nullopt, &body);
    ASSERT_TRUE(refreshed.ok());
    EXPECT_EQ(refreshed.value()["me"]["id"], tokens["me"]["id"]);
    // The password sign-in shows that the account itself was kept, not just its tokens.
    EXPECT_TRUE(itest::sign_in(api, "di@example.org", "pw for di").is_object());
}

}  // namespace
