// Sign-in by QR code between halvane-device processes against the local account service: the
// new device signs in without a password and opens the book with the key the approver hands
// over; a stranger's key, a second finish and a swapped wrap key get nothing.
#include <gtest/gtest.h>

#include "account/api.h"
#include "account/b64_field.h"
#include "account/crypto.h"
#include "account_process.h"
#include "device_tool.h"
#include "support/temp_dir.h"

nlohmann::json listed(const nlohmann::json& devices, const std::string& id);
nlohmann::json current_of(const nlohmann::json& devices);

namespace {

using itest::DeviceTool;
using itest::ok;
using nlohmann::json;

const std::string kRequest = "0f6c2a4e-request-of-device-b";

json sign_up(DeviceTool& tool, const std::string& state, const std::string& email) {
    return itest::tool_sign_up(tool, state + "/mail.txt", email);
}

// The payload with its target wrap key replaced by another valid key.
std::string with_other_wrap_key(const std::string& payload) {
    json p = json::parse(payload);
    p["target_wrap_key"] = account::api::b64(account::DeviceKeys::ephemeral().wrap_public());
    return p.dump();
}

TEST(QrSignIn, ThreeDevicesOfOneAccount) {
    test_support::TempDir dir;
    const std::string state = dir.sub("service");
    itest::AccountProcess service(state);
    ASSERT_TRUE(service.running());
    DeviceTool a(service.base(), true), b(service.base(), true), c(service.base(), true);
    const json kitchen = {{"computers", json::array({{{"name", "Kitchen"}}})}};
    ASSERT_EQ(sign_up(a, state, "qr@example.org")["ok"], true);
    ASSERT_EQ(a.call("book_setup")["ok"], true);
    ASSERT_EQ(a.call("book_save", {{"version", 0}, {"book", kitchen}})["version"], 1);
    ASSERT_EQ(a.call("watch"), ok());
    ASSERT_EQ(service.requests("GET /v1/address-book/events", 1), 1);

    // B shows a code bound to the book; A inspects and confirms it.
    const json shown = b.call("qr_start", {{"request", kRequest}});
    ASSERT_EQ(shown["ok"], true) << shown;
    const json payload = json::parse(shown["payload"].get<std::string>());
    EXPECT_EQ(payload["kind"], "tovik-account-book-qr-v1");
    EXPECT_EQ(b.call("qr_status", {{"request", kRequest}})["state"], "pending");
    const json preview = a.call("qr_inspect", {{"payload", shown["payload"]}});
    ASSERT_EQ(preview["ok"], true) << preview;
    EXPECT_EQ(preview["scope"], "account-book-v1");
    EXPECT_EQ(preview["account_email"], "qr@example.org");
    EXPECT_EQ(a.call("qr_confirm", {{"owner", preview["owner"]}}), ok());
    EXPECT_EQ(b.call("qr_status", {{"request", kRequest}})["state"], "approved");

    // Another key can neither poll, finish nor withdraw B's request.
    const account::Api stranger(service.base(), account::DeviceKeys::ephemeral(), "1.0");
    const std::string path = "/v1/auth/qr/" + payload["challenge"].get<std::string>();
    const json generation = {{"generation", payload["generation"]}};
    EXPECT_EQ(stranger.call("GET", path, std::nullopt).error().code, "not-found");
    EXPECT_EQ(stranger.call("POST", path + "/finish", std::nullopt, &generation).error().code,
              "not-found");
    EXPECT_EQ(stranger.call_empty("DELETE", path, std::nullopt)->code, "not-found");

    const json signed_in = b.call("qr_finish", {{"request", kRequest}});
    ASSERT_EQ(signed_in["ok"], true) << signed_in;
    EXPECT_EQ(signed_in["me"]["email"], "qr@example.org");
    EXPECT_EQ(a.wait_event("devices-changed", 1), nullptr);
    EXPECT_EQ(b.call("book_status")["state"], "unlocked");
    EXPECT_EQ(b.call("book_load"), (json{{"ok", true}, {"version", 1}, {"book", kitchen}}));
    // The finished request is spent: a second finish sends nothing and gets nothing.
    EXPECT_EQ(b.call("qr_finish", {{"request", kRequest}})["error"], "expired");

    // C signs in by password and waits for A's approval.
    ASSERT_EQ(c.call("sign_in",
                     {{"email", "qr@example.org"}, {"password", itest::kToolPassword}})["ok"],
              true);
    EXPECT_EQ(a.wait_event("devices-changed", 2), nullptr);
    const json pending = listed(a.call("devices"), current_of(c.call("devices"))["id"]);
    ASSERT_EQ(pending["status"], "pending") << pending;
    EXPECT_EQ(pending["code"], c.call("book_status")["code"]);
    EXPECT_EQ(a.call("device_approve", {{"id", pending["id"]}, {"code", pending["code"]}}), ok());
    EXPECT_EQ(a.wait_event("devices-changed", 3), nullptr);
    EXPECT_EQ(c.call("book_status")["state"], "unlocked");
    EXPECT_EQ(c.call("book_load")["version"], 1);

    // B's save and B's live hold reach A's watch.
    EXPECT_EQ(b.call("book_save", {{"version", 1}, {"book", json::object()}})["version"], 2);
    EXPECT_EQ(a.wait_event("book-changed", 1), (json{{"version", 2}}));
    const json held = b.call("live_hold", {{"computer", "123456789"}, {"agent", false}});
    ASSERT_EQ(held["ok"], true) << held;
    EXPECT_EQ(a.wait_event("live-changed", 1), nullptr);
    EXPECT_EQ(b.call("live_hold",
                     {{"computer", "123456789"}, {"agent", false}, {"lease", held["lease"]}})["ok"],
              true);
    EXPECT_EQ(b.call("live_release", {{"computer", "123456789"}, {"lease", held["lease"]}}), ok());
    EXPECT_EQ(a.wait_event("live-changed", 2), nullptr);
    EXPECT_EQ(a.events("live-changed").size(), 2u);  // the renewal changed nothing
}

TEST(QrSignIn, ASwappedWrapKeyIsRefusedAtTheConfirm) {
    test_support::TempDir dir;
    const std::string state = dir.sub("service");
    itest::AccountProcess service(state);
    ASSERT_TRUE(service.running());
    DeviceTool a(service.base(), true), b(service.base(), true);
    ASSERT_EQ(sign_up(a, state, "swap@example.org")["ok"], true);
    ASSERT_EQ(a.call("book_setup")["ok"], true);

    const json shown = b.call("qr_start", {{"request", kRequest}});
    ASSERT_EQ(shown["ok"], true) << shown;
    const json preview = a.call("qr_inspect", {{"payload", with_other_wrap_key(shown["payload"])}});
    ASSERT_EQ(preview["ok"], true) << preview;
    EXPECT_EQ(a.call("qr_confirm", {{"owner", preview["owner"]}})["error"], "bad-request");
    EXPECT_EQ(a.call("qr_confirm", {{"owner", preview["owner"]}})["error"], "expired");  // used up
    EXPECT_EQ(b.call("qr_status", {{"request", kRequest}})["state"], "pending");
    EXPECT_EQ(b.call("me")["error"], "unauthorized");
    EXPECT_EQ(service.requests(
                  "POST /v1/auth/qr/" +
                  json::parse(shown["payload"].get<std::string>())["challenge"].get<std::string>() +
                  "/finish"),
              0);
    EXPECT_EQ(a.call("devices")["devices"].size(), 1u);

    // B withdraws; the approver's next inspect finds nothing to approve.
    EXPECT_EQ(b.call("qr_cancel", {{"request", kRequest}}), ok());
    EXPECT_EQ(b.call("qr_status", {{"request", kRequest}})["error"], "expired");
    EXPECT_EQ(a.call("qr_inspect", {{"payload", shown["payload"]}})["error"], "expired");
}

}  // namespace
