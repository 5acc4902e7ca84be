// The local account service's address-book rules, spoken to directly by two devices of one
// account: who may hand in the first key copy, who may write the book, compare-and-set of its
// version, the size limit, and the recovery wrap with its check.
#include <gtest/gtest.h>

#include "account/api.h"
#include "account/b64_field.h"
#include "account_process.h"
#include "account_signup.h"
#include "service_device.h"
#include "support/temp_dir.h"

namespace {

using Device = itest::ServiceDevice;
using itest::wrap_of;
using nlohmann::json;

TEST(AccountBookRules, KeyCopiesBookVersionsAndRecovery) {
    test_support::TempDir dir;
    itest::AccountProcess service(dir.path());
    ASSERT_TRUE(service.running());
    Device a(service.base()), b(service.base());
    const json up = itest::sign_up(a.api, service, "bo@example.org", "pw of bo");
    ASSERT_TRUE(up.is_object());
    a.token = up["access_token"];
    const json in = itest::sign_in(b.api, "bo@example.org", "pw of bo");
    ASSERT_TRUE(in.is_object());
    b.token = in["access_token"];

    // Before anyone holds the key, every device may set the book up.
    for (const Device* d : {&a, &b}) {
        EXPECT_EQ(d->call("GET", "/v1/keys").reply,
                  (json{{"status", "active"}, {"recovery", false}, {"device_key", nullptr}}));
        EXPECT_EQ(d->book_state(), "setup");
    }
    EXPECT_EQ(a.call("PUT", "/v1/keys/device", wrap_of(103)).problem, "bad-request");
    EXPECT_EQ(a.call("PUT", "/v1/keys/device", wrap_of(104)).problem, "");
    EXPECT_EQ(b.call("PUT", "/v1/keys/device", wrap_of(104, 2)).problem, "conflict");
    EXPECT_EQ(a.call("PUT", "/v1/keys/device", wrap_of(104, 3)).problem, "conflict");
    EXPECT_EQ(a.call("GET", "/v1/keys").reply["device_key"], wrap_of(104)["wrapped_key"]);
    EXPECT_EQ(b.call("GET", "/v1/keys").reply["status"], "pending");
    EXPECT_EQ(a.book_state(), "unlocked");
    EXPECT_EQ(b.book_state(), "locked");

    // The book: written only from a device that holds the key, version by version.
    const json blob = account::api::b64(std::vector<uint8_t>(100, 9));
    EXPECT_EQ(a.call("GET", "/v1/address-book").problem, "not-found");
    EXPECT_EQ(b.call("PUT", "/v1/address-book", {{"version", 0}, {"blob", blob}}).problem,
              "device-pending");
    const auto early = a.call("PUT", "/v1/address-book", {{"version", 1}, {"blob", blob}});
    EXPECT_EQ(early.problem, "conflict");
    EXPECT_EQ(early.version, 0);
    EXPECT_EQ(a.call("PUT", "/v1/address-book", {{"version", 0}, {"blob", blob}}).reply,
              (json{{"version", 1}}));
    const auto stale = a.call("PUT", "/v1/address-book", {{"version", 0}, {"blob", blob}});
    EXPECT_EQ(stale.problem, "conflict");
    EXPECT_EQ(stale.version, 1);
    EXPECT_EQ(b.call("GET", "/v1/address-book").reply, (json{{"version", 1}, {"blob", blob}}));
    const json large = account::api::b64(std::vector<uint8_t>((1u << 20) + 1, 9));
    EXPECT_EQ(a.call("PUT", "/v1/address-book", {{"version", 1}, {"blob", large}}).problem,
              "too-large");
    EXPECT_EQ(a.call("PUT", "/v1/address-book", {{"version", 1}, {"blob", "not base64"}}).problem,
              "bad-request");

    // The recovery wrap: put by a key holder; its check lets another device hand in its copy.
    const std::vector<uint8_t> check(32, 5);
    EXPECT_EQ(a.call("GET", "/v1/keys/recovery").problem, "not-found");
    EXPECT_EQ(
        b.call("POST", "/v1/keys/recovery/unlock",
               {{"wrapped_key", wrap_of(104)["wrapped_key"]}, {"check", account::api::b64(check)}})
            .problem,
        "not-found");
    const json recovery = {{"wrapped_key", wrap_of(72, 4)["wrapped_key"]},
                           {"check", account::api::b64(check)}};
    EXPECT_EQ(b.call("PUT", "/v1/keys/recovery", recovery).problem, "device-pending");
    EXPECT_EQ(a.call("PUT", "/v1/keys/recovery",
                     {{"wrapped_key", wrap_of(71)["wrapped_key"]}, {"check", recovery["check"]}})
                  .problem,
              "bad-request");
    EXPECT_EQ(a.call("PUT", "/v1/keys/recovery", recovery).problem, "");
    EXPECT_EQ(b.call("GET", "/v1/keys/recovery").reply,
              (json{{"wrapped_key", recovery["wrapped_key"]}}));
    EXPECT_EQ(b.call("GET", "/v1/keys").reply["recovery"], true);
    const json b_copy = wrap_of(104, 8)["wrapped_key"];
    EXPECT_EQ(
        b.call("POST", "/v1/keys/recovery/unlock",
               {{"wrapped_key", b_copy}, {"check", account::api::b64(std::vector<uint8_t>(32, 6))}})
            .problem,
        "invalid-code");
    EXPECT_EQ(b.book_state(), "locked");
    EXPECT_EQ(b.call("POST", "/v1/keys/recovery/unlock",
                     {{"wrapped_key", b_copy}, {"check", recovery["check"]}})
                  .problem,
              "");
    EXPECT_EQ(b.call("GET", "/v1/keys").reply,
              (json{{"status", "active"}, {"recovery", true}, {"device_key", b_copy}}));
    EXPECT_EQ(b.book_state(), "unlocked");
}

}  // namespace
