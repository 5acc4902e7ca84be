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

// Starts an account service process for a test and calls its HTTP API as separate devices,
// comparing whole replies or the name of the problem, where an empty name means the call was
// accepted. The first test leads one account from no key to two devices that both hold it. The
// second uses two accounts to show which things are kept apart between them and which may be
// handed across. Steps build on each other: a refused call has to leave the stored state alone,
// because later calls rely on it.
TEST(AccountBookRules, KeyCopiesBookVersionsAndRecovery) {
    test_support::TempDir dir;
    itest::AccountProcess service(dir.path());
    ASSERT_TRUE(service.running());
    Device a(service.base()), b(service.base());
    const json up = itest::sign_up(a.api, service, "bo@example.org", "pw of bo");
    ASSERT_TRUE(up.is_object());
    a.token = up["access_token"];
    // The same account signed in a second time: its own token is what makes b a second device.
    const json in = itest::sign_in(b.api, "bo@example.org", "pw of bo");
    ASSERT_TRUE(in.is_object());
    b.token = in["access_token"];

    // Before anyone holds the key, every device may set the book up.
    for (const Device* d : {&a, &b}) {
        // Active comes with a null device_key here, while at the end of the test it comes with a
        // stored copy. The status alone does not tell the two apart.
        EXPECT_EQ(d->call("GET", "/v1/keys").reply,
                  (json{{"status", "active"}, {"recovery", false}, {"device_key", nullptr}}));
        EXPECT_EQ(d->book_state(), "setup");
    }
    // A device's copy has one accepted size: 103 is refused and 104 taken. The refused one stores
    // nothing, or the next call could not be the first copy.
    EXPECT_EQ(a.call("PUT", "/v1/keys/device", wrap_of(103)).problem, "bad-request");
    EXPECT_EQ(a.call("PUT", "/v1/keys/device", wrap_of(104)).problem, "");
    // Once a copy exists, b cannot add its own this way, and a cannot replace the one it handed
    // in. The device_key read next is still the first.
    EXPECT_EQ(b.call("PUT", "/v1/keys/device", wrap_of(104, 2)).problem, "conflict");
    EXPECT_EQ(a.call("PUT", "/v1/keys/device", wrap_of(104, 3)).problem, "conflict");
    EXPECT_EQ(a.call("GET", "/v1/keys").reply["device_key"], wrap_of(104)["wrapped_key"]);
    EXPECT_EQ(b.call("GET", "/v1/keys").reply["status"], "pending");
    EXPECT_EQ(a.book_state(), "unlocked");
    EXPECT_EQ(b.book_state(), "locked");

    // The book: written only from a device that holds the key, version by version.
    const json blob = account::api::b64(std::vector<uint8_t>(100, 9));
    EXPECT_EQ(a.call("GET", "/v1/address-book").problem, "not-found");
    // Version 0 would be right, so the refusal rests on the device alone. Reading is not barred: b
    // gets the book below while still pending.
    EXPECT_EQ(b.call("PUT", "/v1/address-book", {{"version", 0}, {"blob", blob}}).problem,
              "device-pending");
    // The version sent is the one the writer believes is stored, with 0 for no book yet. Sending 1
    // against 0 is a conflict, and the answer names the current version so that the writer can
    // catch up.
    const auto early = a.call("PUT", "/v1/address-book", {{"version", 1}, {"blob", blob}});
    EXPECT_EQ(early.problem, "conflict");
    EXPECT_EQ(early.version, 0);
    EXPECT_EQ(a.call("PUT", "/v1/address-book", {{"version", 0}, {"blob", blob}}).reply,
              (json{{"version", 1}}));
    // The very call that just succeeded is now stale: it sends 0 while 1 is stored. This keeps a
    // device from overwriting a book it has not seen.
    const auto stale = a.call("PUT", "/v1/address-book", {{"version", 0}, {"blob", blob}});
    EXPECT_EQ(stale.problem, "conflict");
    EXPECT_EQ(stale.version, 1);
    EXPECT_EQ(b.call("GET", "/v1/address-book").reply, (json{{"version", 1}, {"blob", blob}}));
    // One byte over 1 MiB, counted before the base64 encoding. The version sent is current, so the
    // size is the only ground for refusal.
    const json large = account::api::b64(std::vector<uint8_t>((1u << 20) + 1, 9));
    EXPECT_EQ(a.call("PUT", "/v1/address-book", {{"version", 1}, {"blob", large}}).problem,
              "too-large");
    EXPECT_EQ(a.call("PUT", "/v1/address-book", {{"version", 1}, {"blob", "not base64"}}).problem,
              "bad-request");

    // The recovery wrap: put by a key holder; its check lets another device hand in its copy.
    const std::vector<uint8_t> check(32, 5);
    EXPECT_EQ(a.call("GET", "/v1/keys/recovery").problem, "not-found");
    // With no recovery stored there is nothing to compare the check with, so the answer is
    // not-found rather than invalid-code.
    EXPECT_EQ(
        b.call("POST", "/v1/keys/recovery/unlock",
               {{"wrapped_key", wrap_of(104)["wrapped_key"]}, {"check", account::api::b64(check)}})
            .problem,
        "not-found");
    // The recovery wrap has a size of its own, 72 instead of a device copy's 104, and 71 is
    // refused below.
    const json recovery = {{"wrapped_key", wrap_of(72, 4)["wrapped_key"]},
                           {"check", account::api::b64(check)}};
    // The body is the one accepted from a further down, so only b's pending state can be the
    // reason.
    EXPECT_EQ(b.call("PUT", "/v1/keys/recovery", recovery).problem, "device-pending");
    EXPECT_EQ(a.call("PUT", "/v1/keys/recovery",
                     {{"wrapped_key", wrap_of(71)["wrapped_key"]}, {"check", recovery["check"]}})
                  .problem,
              "bad-request");
    EXPECT_EQ(a.call("PUT", "/v1/keys/recovery", recovery).problem, "");
    // The whole reply is compared to show that the check is not given back: knowing it is what
    // lets a pending device in.
    EXPECT_EQ(b.call("GET", "/v1/keys/recovery").reply,
              (json{{"wrapped_key", recovery["wrapped_key"]}}));
    EXPECT_EQ(b.call("GET", "/v1/keys").reply["recovery"], true);
    const json b_copy = wrap_of(104, 8)["wrapped_key"];
    EXPECT_EQ(
        b.call("POST", "/v1/keys/recovery/unlock",
               {{"wrapped_key", b_copy}, {"check", account::api::b64(std::vector<uint8_t>(32, 6))}})
            .problem,
        "invalid-code");
    // The failed try must not have stored b_copy, or b would already be unlocked.
    EXPECT_EQ(b.book_state(), "locked");
    // The same copy with the right check is taken, becomes b's device_key and turns its status
    // from pending to active, without any call from a.
    EXPECT_EQ(b.call("POST", "/v1/keys/recovery/unlock",
                     {{"wrapped_key", b_copy}, {"check", recovery["check"]}})
                  .problem,
              "");
    EXPECT_EQ(b.call("GET", "/v1/keys").reply,
              (json{{"status", "active"}, {"recovery", true}, {"device_key", b_copy}}));
    EXPECT_EQ(b.book_state(), "unlocked");
}

// Live marks, pictures, session reports, abuse reports and presence tickets: the shapes the
// service takes, and who may do what.
TEST(AccountBookRules, LiveMarksPicturesReportsAndPresence) {
    test_support::TempDir dir;
    itest::AccountProcess service(dir.path());
    ASSERT_TRUE(service.running());
    Device a(service.base()), other(service.base());
    const json up = itest::sign_up(a.api, service, "lu@example.org", "pw of lu");
    ASSERT_TRUE(up.is_object());
    a.token = up["access_token"];
    const json other_up = itest::sign_up(other.api, service, "ot@example.org", "pw of ot");
    ASSERT_TRUE(other_up.is_object());
    other.token = other_up["access_token"];

    // A letter, so that the upper-case slot below really differs; a digit would be the same in
    // both cases.
    const std::string slot(32, 'c');
    const std::string live = "/v1/address-book/live/" + slot;
    const json lease = {{"lease", "00112233aabbccdd"}};
    // A slot has 32 characters and a lease 16, letters in lower case. Each entry breaks a single
    // rule, so a wrong acceptance points to the check that failed, and SCOPED_TRACE names it.
    const struct {
        const char* name;
        std::string path;
        json body;
    } bad_holds[] = {
        {"slot of 31", "/v1/address-book/live/" + slot.substr(1), lease},
        {"slot in upper case", "/v1/address-book/live/" + std::string(32, 'C'), lease},
        {"lease in upper case", live, {{"lease", "00112233AABBCCDD"}}},
        {"lease of 15", live, {{"lease", "00112233aabbccd"}}},
        {"no lease", live, json::object()},
        {"agent not a flag", live, {{"agent", 1}, {"lease", "00112233aabbccdd"}}},
    };
    for (const auto& c : bad_holds) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(a.call("PUT", c.path, c.body).problem, "bad-request");
    }
    EXPECT_EQ(a.call("PUT", live, lease).problem, "");
    EXPECT_EQ(a.call("GET", "/v1/address-book/live").reply["sessions"][0]["mine"], true);
    // The other account sees an empty list, not a foreign entry with mine set to false.
    EXPECT_EQ(other.call("GET", "/v1/address-book/live").reply, (json{{"sessions", json::array()}}));
    EXPECT_EQ(other.call("PUT", live, lease).problem, "");  // another account's slots are apart

    const std::string picture = "/v1/address-book/pictures/" + slot;
    EXPECT_EQ(a.call("GET", picture).problem, "not-found");
    const auto blob = [](size_t n) { return json{{"blob", account::api::b64(std::vector<uint8_t>(n, 9))}}; };
    // The limit is 64,040 bytes before encoding, and one more is refused. Testing both sides of it
    // catches a comparison that is off by one.
    EXPECT_EQ(a.call("PUT", picture, blob(64'041)).problem, "too-large");
    EXPECT_EQ(a.call("PUT", picture, blob(64'040)).problem, "");
    EXPECT_EQ(a.call("GET", picture).reply, blob(64'040));
    // A foreign picture looks just like one that does not exist, so the answer does not reveal
    // that the slot is in use.
    EXPECT_EQ(other.call("GET", picture).problem, "not-found");
    EXPECT_EQ(a.call("DELETE", picture).problem, "");
    EXPECT_EQ(a.call("GET", picture).problem, "not-found");

    // This one reply feeds the rest: session_id goes into the report's path, and the two tickets
    // into the abuse reports.
    const json ticket = a.call("POST", "/v1/sessions", {{"host_id", "7"}, {"dev_pk", std::string(64, '1')}}).reply;
    const std::string report = "/v1/sessions/" + ticket["session_id"].get<std::string>() + "/report";
    EXPECT_EQ(a.call("POST", report, {{"duration_s", -1}, {"path", "direct"}, {"app_version", "1"}}).problem,
              "bad-request");
    EXPECT_EQ(a.call("POST", report, {{"duration_s", 1}, {"path", "sideways"}, {"app_version", "1"}}).problem,
              "bad-request");
    // The body is the one accepted from a next, so the refusal depends on who asks. The two bad
    // reports before it must not have used the session's report up.
    EXPECT_EQ(other.call("POST", report, {{"duration_s", 1}, {"path", "direct"}, {"app_version", "1"}}).problem,
              "not-found");
    EXPECT_EQ(a.call("POST", report, {{"duration_s", 1}, {"path", "direct"}, {"app_version", "1"}}).problem, "");

    // The reporter is not the account the ticket was issued to: holding the host_ticket is enough.
    // The net_ticket from the same reply does not serve in its place.
    EXPECT_EQ(other.call("POST", "/v1/abuse", {{"host_ticket", ticket["host_ticket"]}}).problem, "");
    EXPECT_EQ(other.call("POST", "/v1/abuse", {{"host_ticket", ticket["net_ticket"]}}).problem, "not-found");
    // The ticket was accepted a moment ago, so the value of claimed is what gets refused.
    EXPECT_EQ(other.call("POST", "/v1/abuse", {{"host_ticket", ticket["host_ticket"]}, {"claimed", 3}}).problem,
              "bad-request");

    const json presence = a.call("POST", "/v1/network/presence").reply;
    EXPECT_EQ(presence["expires_in"], 300);
    // The size is taken after decoding, so the base64 form does not matter. An exact value makes
    // any change to the ticket's layout show up here.
    EXPECT_EQ(account::api::read_b64(presence["ticket"])->size(), 121u);
    // This device has no token, which sets it apart from the accepted call above.
    Device anonymous(service.base());
    EXPECT_EQ(anonymous.call("POST", "/v1/network/presence").problem, "unauthorized");
}

}  // namespace
