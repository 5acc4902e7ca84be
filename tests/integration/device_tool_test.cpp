// Two devices of one account, each a halvane-device process, against the local account service:
// the encrypted address book set up on one, recovered on the other, written by both; and what the
// service's state folder holds of it. The Live tests run the tool on a real keychain (through
// tests/app_account/with_keyring.sh).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "account/api.h"
#include "account/b64_field.h"
#include "account/recovery.h"
#include "account_process.h"
#include "account_signup.h"
#include "device_tool.h"
#include "support/temp_dir.h"

namespace {

using itest::DeviceTool;
using itest::folder_holds;
using itest::ok;
using nlohmann::json;

// The calls build on each other: a signs up and creates the book, b signs in locked and recovers
// it, then both write, so the version runs 0, 1, 2. Request counts taken in between show which
// steps reach the service. At the end the service restarts under both running tools, which must
// carry on without signing in again.
TEST(DeviceTool, BookAcrossTwoDevices) {
    test_support::TempDir dir;
    const std::string state = dir.sub("service");
    auto service = std::make_unique<itest::AccountProcess>(state);
    ASSERT_TRUE(service->running());
    const std::string base = service->base();
    // With true each tool uses the memory keychain, so the two devices share nothing but the
    // service.
    DeviceTool a(base, true), b(base, true);
    const json kitchen = {
        {"computers", json::array({{{"name", "Kitchen-7f3a"}, {"id", "123456789"}}})}};
    const json study = {{"computers", json::array({{{"name", "Study"}}})}};

    auto signed_up = itest::tool_sign_up(a, state + "/mail.txt", "kit@example.org");
    ASSERT_EQ(signed_up["ok"], true) << signed_up;
    EXPECT_EQ(signed_up["address_book"], "setup");
    const json setup = a.call("book_setup");
    ASSERT_EQ(setup["ok"], true) << setup;
    const std::string recovery = setup["recovery"];
    // Set-up sends each wrap once, one for the recovery key and one for this device. The count of
    // 0 below shows that it does not ask for an existing recovery entry first.
    EXPECT_EQ(service->requests("PUT /v1/keys/recovery", 1), 1);
    EXPECT_EQ(service->requests("PUT /v1/keys/device", 1), 1);
    EXPECT_EQ(service->requests("GET /v1/keys/recovery"), 0);
    // The version sent is the one the writer last knew, 0 for a book that was never saved; the
    // reply gives the new one.
    EXPECT_EQ(a.call("book_save", {{"version", 0}, {"book", kitchen}}),
              (json{{"ok", true}, {"version", 1}}));

    const json signed_in =
        b.call("sign_in", {{"email", "kit@example.org"}, {"password", itest::kToolPassword}});
    ASSERT_EQ(signed_in["ok"], true) << signed_in;
    // The password signs b in but does not give it the book key, so the book stays locked and
    // loading it fails until b recovers or is approved.
    EXPECT_EQ(signed_in["address_book"], "locked");
    const json locked = b.call("book_status");
    EXPECT_EQ(locked["state"], "locked");
    EXPECT_EQ(locked["recovery"], true);
    EXPECT_EQ(locked["code"].get<std::string>().size(), 7u);
    EXPECT_EQ(b.call("book_load")["error"], "device-pending");
    // A newly generated key is well formed but belongs to no account here, so the refusal is about
    // its value and not its form. The count of 0 that follows shows that b notices this without an
    // unlock request.
    const std::string wrong = account::crypto::Recovery::generate().text();
    EXPECT_EQ(b.call("recover", {{"key", wrong}})["error"], "invalid-code");
    EXPECT_EQ(service->requests("POST /v1/keys/recovery/unlock"), 0);
    EXPECT_EQ(b.call("recover", {{"key", recovery}}), ok());
    EXPECT_EQ(service->requests("POST /v1/keys/recovery/unlock", 1), 1);
    EXPECT_EQ(b.call("book_status"),
              (json{{"ok", true}, {"state", "unlocked"}, {"recovery", true}}));
    EXPECT_EQ(b.call("me")["address_book"], "unlocked");
    EXPECT_EQ(b.call("book_load"), (json{{"ok", true}, {"version", 1}, {"book", kitchen}}));
    // b saves on top of version 1 and makes 2. When a then also sends 1, it gets a conflict with
    // the current version 2, and its next load returns b's book, so the refused save changed
    // nothing.
    EXPECT_EQ(b.call("book_save", {{"version", 1}, {"book", study}}),
              (json{{"ok", true}, {"version", 2}}));
    EXPECT_EQ(a.call("book_save", {{"version", 1}, {"book", kitchen}}),
              (json{{"ok", false}, {"error", "conflict"}, {"version", 2}}));
    EXPECT_EQ(a.call("book_load"), (json{{"ok", true}, {"version", 2}, {"book", study}}));

    // The service holds the book sealed and the key only wrapped.
    const std::string key = itest::book_key_of(*service, "kit@example.org", itest::kToolPassword, recovery);
    // The searches below mean something only with a whole key: without this check, a failed lookup
    // would leave them looking for the wrong bytes.
    ASSERT_EQ(key.size(), 32u);
    EXPECT_FALSE(folder_holds(state, "Kitchen-7f3a"));
    // The closing quote ties the match to the end of a JSON string, so a longer word that begins
    // with Study does not count.
    EXPECT_FALSE(folder_holds(state, "Study\""));
    EXPECT_FALSE(folder_holds(state, key));
    // The key is looked for twice, as raw bytes above and here as base64, the form it would take
    // inside a JSON text.
    EXPECT_FALSE(folder_holds(
        state, account::api::b64({reinterpret_cast<const uint8_t*>(key.data()), key.size()})));

    // A restart keeps versions, copies and the recovery wrap.
    const std::string port = base.substr(base.rfind(':') + 1);
    // The old process has to end before the new one takes over its port and state folder.
    // Assigning directly would start the new one while the old one still ran, because the right
    // side is evaluated first.
    service.reset();
    service = std::make_unique<itest::AccountProcess>(
        state, std::vector<std::string>{"--listen", "127.0.0.1:" + port});
    // Both tools were given this address at their start and keep using it, so a service on another
    // port would be out of their reach.
    ASSERT_EQ(service->base(), base);
    for (DeviceTool* device : {&a, &b}) {
        EXPECT_EQ(device->call("book_status"),
                  (json{{"ok", true}, {"state", "unlocked"}, {"recovery", true}}));
        EXPECT_EQ(device->call("book_load"), (json{{"ok", true}, {"version", 2}, {"book", study}}));
    }
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
}

TEST(DeviceTool, LinesThatAreNoCommand) {
    DeviceTool tool("http://127.0.0.1:9", true);  // nothing listens: no command here reaches it
    EXPECT_EQ(tool.call("no_such"), (json{{"ok", false}, {"error", "unknown-command"}}));
    // No account stored and no sign-in yet: no client, and the account state says why.
    EXPECT_EQ(tool.call("book_owner"),
              (json{{"ok", false}, {"error", "account storage awaits explicit sign-in"}}));
    EXPECT_EQ(tool.call("live_list", {{"computers", json::array()}})["error"],
              "account storage awaits explicit sign-in");
    // A sign-in builds the client first, whatever the service then answers.
    EXPECT_EQ(tool.call("sign_in", {{"email", "e@example.org"}, {"password", "p"}})["error"],
              "network");
    // The version is text instead of a number, so the arguments are refused. With no service to
    // reach, an attempt to send the save would have ended in a network error instead.
    EXPECT_EQ(tool.call("book_save", {{"version", "1"}, {"book", nullptr}}),
              (json{{"ok", false}, {"error", "bad-request"}}));
    // An owner that does not match the current one is refused by the tool itself, as no service is
    // there to ask.
    EXPECT_EQ(tool.call("book_status", {{"owner", "stale"}}),
              (json{{"ok", false}, {"error", "unauthorized"}}));
    EXPECT_EQ(tool.call("book_load"), (json{{"ok", false}, {"error", "device-pending"}}));
    const json owner = tool.call("book_owner");
    // The same call failed at the top of the test. The failed sign-in has built the client since,
    // and that is enough to have an owner.
    EXPECT_EQ(owner["owner"].get<std::string>().size(), 49u);
    EXPECT_EQ(tool.finish(), 0);
}

// The tool on the real keychain: a signed-in device keeps its account, book key trust and
// remembered version across runs; a run on the memory keychain leaves nothing behind.
TEST(Live, KeychainCarriesTheDeviceAcrossRuns) {
    // An unset variable and any value other than live both skip the test. The null check comes
    // first because a std::string must not be built from a null pointer.
    if (const char* mode = std::getenv("HALVANE_KEYCHAIN_TEST");
        !mode || std::string(mode) != "live") {
        GTEST_SKIP() << "runs under with_keyring.sh";
    }
    test_support::TempDir dir;
    const std::string state = dir.sub("service");
    itest::AccountProcess service(state);
    ASSERT_TRUE(service.running());
    {
        // This tool runs before the one on the real keychain, so an account that it stored there
        // by mistake would show up in the next tool's first answer.
        DeviceTool memory(service.base(), true);
        ASSERT_EQ(itest::tool_sign_up(memory, state + "/mail.txt", "mem@example.org")["ok"],
                  true);
        EXPECT_EQ(memory.finish(), 0);
    }
    {
        // With false the tool uses the real keychain. It must finish inside this block, so that
        // the last tool starts from what was stored and not beside a running process.
        DeviceTool first(service.base(), false);
        // The memory run stored nothing: no account to pick up at start.
        EXPECT_EQ(first.call("me")["error"], "account storage awaits explicit sign-in");
        ASSERT_EQ(itest::tool_sign_up(first, state + "/mail.txt", "key@example.org")["ok"],
                  true);
        ASSERT_EQ(first.call("book_setup")["ok"], true);
        EXPECT_EQ(first.call("book_save",
                             {{"version", 0}, {"book", {{"computers", json::array()}}}})["version"],
                  1);
        EXPECT_EQ(first.finish(), 0);
    }
    // No sign-in and no recovery call follow: the email, the unlocked state and the book must come
    // from what the earlier run left.
    DeviceTool again(service.base(), false);
    EXPECT_EQ(again.call("me")["email"], "key@example.org");
    EXPECT_EQ(again.call("book_status")["state"], "unlocked");
    EXPECT_EQ(again.call("book_load")["version"], 1);
    EXPECT_EQ(again.call("sign_out"), ok());
    // The error after a sign-out is not the storage text that a tool gives when it found no
    // account at its start.
    EXPECT_EQ(again.call("me")["error"], "unauthorized");
    EXPECT_EQ(again.finish(), 0);
}

}  // namespace

// The entry of the device list with this id; null when there is none.
json listed(const json& devices, const std::string& id) {
    // The reply must hold a "devices" array: indexing a const object does not add a missing key,
    // so an error reply must not be passed in.
    for (const json& d : devices["devices"]) {
        if (d["id"] == id) return d;
    }
    // Indexing the returned temporary turns null into an object and yields null, so a comparison
    // with a status fails normally. A const copy of null throws when it is indexed by key.
    return nullptr;
}

// The current device's entry of a list.
json current_of(const json& devices) {
    // The mark depends on who asked: each device finds itself current in its own list, which is
    // how the tests learn a device's id.
    for (const json& d : devices["devices"]) {
        if (d["current"] == true) return d;
    }
    return nullptr;
}

// Three devices play the outcomes through: a holds the book, c is approved and later removes
// itself, d is denied. Each later answer depends on the state that the earlier calls left, so the
// order matters.
TEST(DeviceTool, PasswordSignInWaitsForApproval) {
    test_support::TempDir dir;
    const std::string state = dir.sub("service");
    itest::AccountProcess service(state);
    ASSERT_TRUE(service.running());
    DeviceTool a(service.base(), true), c(service.base(), true), d(service.base(), true);
    const json kitchen = {{"computers", json::array({{{"name", "Kitchen"}}})}};
    ASSERT_EQ(itest::tool_sign_up(a, state + "/mail.txt", "dev@example.org")["ok"],
              true);
    ASSERT_EQ(a.call("book_setup")["ok"], true);
    ASSERT_EQ(a.call("book_save", {{"version", 0}, {"book", kitchen}})["ok"], true);

    // Both sign in before a asks for its list, so the list has three entries: one active and two
    // pending.
    for (DeviceTool* t : {&c, &d}) {
        const json in =
            t->call("sign_in", {{"email", "dev@example.org"}, {"password", itest::kToolPassword}});
        ASSERT_EQ(in["address_book"], "locked") << in;
    }
    // The code is read on c itself and compared below with the one that a sees for c.
    const std::string c_code = c.call("book_status")["code"];
    const json from_c = c.call("devices");
    const std::string c_id = current_of(from_c)["id"];
    const std::string d_id = current_of(d.call("devices"))["id"];
    const json from_a = a.call("devices");
    ASSERT_EQ(from_a["devices"].size(), 3u) << from_a;
    EXPECT_EQ(current_of(from_a)["status"], "active");
    const json c_seen = listed(from_a, c_id);
    EXPECT_EQ(c_seen["status"], "pending");
    EXPECT_EQ(c_seen["current"], false);
    EXPECT_EQ(c_seen["code"], c_code);
    EXPECT_FALSE(c_seen.contains("wrap_key"));
    EXPECT_EQ(listed(from_a, d_id)["status"], "pending");

    // A pending device cannot approve; a wrong code is refused before anything is sent.
    EXPECT_EQ(d.call("device_approve", {{"id", c_id}, {"code", c_code}})["error"],
              "device-pending");
    std::string wrong = c_code;
    // Only the last of the seven characters changes, and it is sure to differ: a code ending in 0
    // now ends in 1, and one ending in 7 now ends in 0.
    wrong[6] = wrong[6] == '0' ? '1' : '0';
    EXPECT_EQ(a.call("device_approve", {{"id", c_id}, {"code", wrong}})["error"], "damaged");
    EXPECT_EQ(service.requests("POST /v1/devices/" + c_id + "/approve"), 0);
    EXPECT_EQ(a.call("device_approve", {{"id", c_id}, {"code", c_code}}), ok());
    EXPECT_EQ(service.requests("POST /v1/devices/" + c_id + "/approve", 1), 1);
    // Approval works on pending devices. c is active by now, so the repeated call no longer finds
    // it.
    EXPECT_EQ(a.call("device_approve", {{"id", c_id}, {"code", c_code}})["error"], "not-found");

    // c never called recover: the approval alone lets it open the book, and its first status call
    // already shows that.
    EXPECT_EQ(c.call("book_status"),
              (json{{"ok", true}, {"state", "unlocked"}, {"recovery", true}}));
    EXPECT_EQ(c.call("book_load"), (json{{"ok", true}, {"version", 1}, {"book", kitchen}}));
    EXPECT_EQ(listed(a.call("devices"), c_id)["status"], "active");

    // Denial forgets the pending device and its sign-in; removal any device.
    EXPECT_EQ(a.call("device_deny", {{"id", c_id}})["error"], "not-found");
    EXPECT_EQ(a.call("device_deny", {{"id", d_id}}), ok());
    EXPECT_EQ(d.call("me")["error"], "unauthorized");
    // An id that is not well formed and the id of the denied device get the same answer.
    EXPECT_EQ(c.call("device_remove", {{"id", "not-an-id"}})["error"], "not-found");
    EXPECT_EQ(c.call("device_remove", {{"id", d_id}})["error"], "not-found");
    // A device may remove itself, and its own sign-in ends with that.
    EXPECT_EQ(c.call("device_remove", {{"id", c_id}}), ok());
    EXPECT_EQ(c.call("me")["error"], "unauthorized");
    const json left = a.call("devices");
    ASSERT_EQ(left["devices"].size(), 1u) << left;
    EXPECT_EQ(left["devices"][0]["current"], true);
}

// The device a watches through the whole test, while c watches once as a pending device and once
// after approval. The running count of stream requests, 1, 2 and 3, shows which watch calls opened
// a stream.
TEST(DeviceTool, WatchTellsOfBookAndDeviceChanges) {
    test_support::TempDir dir;
    const std::string state = dir.sub("service");
    itest::AccountProcess service(state);
    ASSERT_TRUE(service.running());
    DeviceTool a(service.base(), true), c(service.base(), true);
    ASSERT_EQ(itest::tool_sign_up(a, state + "/mail.txt", "w@example.org")["ok"],
              true);
    ASSERT_EQ(a.call("book_setup")["ok"], true);
    EXPECT_EQ(a.call("watch"), ok());
    EXPECT_EQ(a.call("watch", {{"owner", a.call("book_owner")["owner"]}}), ok());  // runs already
    EXPECT_EQ(a.call("watch", {{"owner", "stale"}})["error"], "unauthorized");
    // The stream request has to arrive before the save, or the change could pass with nobody
    // listening. The count of 1 also shows that the repeated watch call opened no second stream.
    ASSERT_EQ(service.requests("GET /v1/address-book/events", 1), 1);
    EXPECT_EQ(a.call("book_save", {{"version", 0}, {"book", json::object()}})["version"], 1);
    // The device that saved is told as well, and the event carries the new version.
    EXPECT_EQ(a.wait_event("book-changed", 1), (json{{"version", 1}}));

    ASSERT_EQ(c.call("sign_in", {{"email", "w@example.org"}, {"password", itest::kToolPassword}})["ok"], true);
    // This event has no payload: it says that the list changed, and a reader has to fetch the list
    // to learn how.
    EXPECT_EQ(a.wait_event("devices-changed", 1), nullptr);
    // A pending device's watch is refused, and its task stops.
    EXPECT_EQ(c.call("watch"), ok());
    // The ok to c's watch call only means that the task started; the refusal comes later, in
    // answer to this request.
    EXPECT_EQ(service.requests("GET /v1/address-book/events", 2), 2);
    const json pending = listed(a.call("devices"), current_of(c.call("devices"))["id"]);
    EXPECT_EQ(a.call("device_approve", {{"id", pending["id"]}, {"code", pending["code"]}}), ok());
    EXPECT_EQ(a.wait_event("devices-changed", 2), nullptr);
    EXPECT_EQ(c.call("watch"), ok());  // the refused task ended its watch: a new one starts
    // If the refused watch still counted as running, c's second call would have changed nothing
    // and the count would stay at 2.
    ASSERT_EQ(service.requests("GET /v1/address-book/events", 3), 3);
    ASSERT_EQ(c.call("book_status")["state"], "unlocked");
    // c never loaded the book: the version comes from the caller, and 1 is right because a has
    // saved once.
    EXPECT_EQ(c.call("book_save", {{"version", 1}, {"book", json::object()}})["version"], 2);
    EXPECT_EQ(a.wait_event("book-changed", 2), (json{{"version", 2}}));
    EXPECT_EQ(c.wait_event("book-changed", 1), (json{{"version", 2}}));
    // The sign-in and the approval both came before c's accepted stream, and earlier changes are
    // not sent again.
    EXPECT_TRUE(c.events("devices-changed").empty());
}
