// The local account service's device rules, spoken to directly: who may approve whom, with what,
// and that denial and removal reach only devices of the caller's account.
#include <gtest/gtest.h>

#include <thread>

#include "account/api.h"
#include "account/b64_field.h"
#include "account_process.h"
#include "account_signup.h"
#include "service_device.h"
#include "support/temp_dir.h"

namespace {

using itest::wrap_of;
using nlohmann::json;

// One device as the service sees it. Both helpers ask the service with this device's token, so the
// token must be set before they are called.
struct Device : itest::ServiceDevice {
    using ServiceDevice::ServiceDevice;
    json devices() const { return call("GET", "/v1/devices").reply["devices"]; }
    std::string own_id() const {
        // The service marks the entry that belongs to the asking token as current, so no id has to
        // be kept from sign-in. The result is empty when no entry is marked.
        for (const json& d : devices()) {
            if (d["current"] == true) return d["id"];
        }
        return {};
    }
};

TEST(AccountDeviceRules, ApprovalDenialAndRemoval) {
    test_support::TempDir dir;
    itest::AccountProcess service(dir.path());
    ASSERT_TRUE(service.running());
    Device a(service.base()), b(service.base()), c(service.base()), stranger(service.base());
    a.token = itest::sign_up(a.api, service, "ro@example.org", "pw of ro")["access_token"];
    for (Device* d : {&b, &c})
        d->token = itest::sign_in(d->api, "ro@example.org", "pw of ro")["access_token"];
    stranger.token = itest::sign_up(stranger.api, service, "st@example.org", "pw")["access_token"];

    // Before the book key exists, every device is active.
    const json before = a.devices();
    // Three entries are a, b and c. The stranger signed up in the same service, but its device
    // belongs to another account and must not show here.
    ASSERT_EQ(before.size(), 3u);
    for (const json& d : before) {
        EXPECT_EQ(d["status"], "active");
        EXPECT_EQ(d["id"].get<std::string>().size(), 36u);
        EXPECT_EQ(account::api::read_b64(d["wrap_key"])->size(), 32u);
    }
    // Storing a wrapped key is what ends the state in which every device is active: a, which
    // stored it, stays active, while b has no wrapped key yet and becomes pending.
    EXPECT_EQ(a.call("PUT", "/v1/keys/device", wrap_of(104)).problem, "");
    // Pending devices may still list the account's devices, which is how b and c learn their ids
    // here.
    const std::string b_id = b.own_id(), c_id = c.own_id(), s_id = stranger.own_id();
    const json after = a.devices();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0]["status"], "active");  // the oldest first
    EXPECT_EQ(after[1]["id"], b_id);
    EXPECT_EQ(after[1]["status"], "pending");

    const std::string approve_b = "/v1/devices/" + b_id + "/approve";
    EXPECT_EQ(c.call("POST", approve_b, wrap_of(104)).problem, "device-pending");
    // Both malformed approvals are sent while b is still pending. Once b is approved the answer
    // would be "not-found", which would hide the check of the body.
    EXPECT_EQ(a.call("POST", approve_b, wrap_of(103)).problem, "bad-request");
    EXPECT_EQ(a.call("POST", approve_b).problem, "bad-request");
    // An active device and a device of another account get the same answer, so the reply does not
    // tell the caller that a foreign id exists.
    EXPECT_EQ(a.call("POST", "/v1/devices/" + a.own_id() + "/approve", wrap_of(104)).problem,
              "not-found");
    EXPECT_EQ(a.call("POST", "/v1/devices/" + s_id + "/approve", wrap_of(104)).problem,
              "not-found");
    EXPECT_EQ(a.call("POST", approve_b, wrap_of(104)).problem, "");
    // The wrapped key that a sent with the approval is handed to b unchanged.
    EXPECT_EQ(b.call("GET", "/v1/keys").reply["device_key"], wrap_of(104)["wrapped_key"]);
    EXPECT_EQ(b.call("GET", "/v1/me").reply["address_book"], "unlocked");
    EXPECT_EQ(a.call("POST", approve_b, wrap_of(104)).problem, "not-found");

    // Denial: only a pending device of the account.
    EXPECT_EQ(a.call("POST", "/v1/devices/" + b_id + "/deny").problem, "not-found");
    EXPECT_EQ(stranger.call("POST", "/v1/devices/" + c_id + "/deny").problem, "not-found");
    // Any active device may deny, not only the first one: b was itself approved a few lines above.
    // The denial also ends c's token and takes c off the list, from three devices to two.
    EXPECT_EQ(b.call("POST", "/v1/devices/" + c_id + "/deny").problem, "");
    EXPECT_EQ(c.call("GET", "/v1/me").problem, "unauthorized");
    EXPECT_EQ(a.devices().size(), 2u);

    // Removal: any device of the account, never another account's.
    EXPECT_EQ(a.call("POST", "/v1/devices/" + s_id + "/remove").problem, "not-found");
    // The stranger's token still works, so the refused removal changed nothing.
    EXPECT_EQ(stranger.call("GET", "/v1/me").problem, "");
    EXPECT_EQ(a.call("POST", "/v1/devices/" + b_id + "/remove").problem, "");
    EXPECT_EQ(b.call("GET", "/v1/keys").problem, "unauthorized");
    ASSERT_EQ(a.devices().size(), 1u);
    EXPECT_EQ(a.call("POST", "/v1/devices/" + b_id + "/remove").problem, "not-found");
    // With an empty id the path matches no route, so the answer differs from the one for an
    // unknown id.
    EXPECT_EQ(a.call("POST", "/v1/devices//remove").problem, "unsupported");
}

TEST(AccountDeviceRules, EventStreams) {
    test_support::TempDir dir;
    itest::AccountProcess service(dir.path());
    ASSERT_TRUE(service.running());
    Device a(service.base()), b(service.base());
    a.token = itest::sign_up(a.api, service, "ev@example.org", "pw of ev")["access_token"];
    b.token = itest::sign_in(b.api, "ev@example.org", "pw of ev")["access_token"];
    EXPECT_EQ(a.call("PUT", "/v1/keys/device", wrap_of(104)).problem, "");
    // Returning false ends a stream at its first chunk. Both uses expect a refusal before any
    // chunk, and read the code from the returned problem.
    const auto never = [](std::string_view) { return false; };
    EXPECT_EQ(b.api.stream("/v1/address-book/events", b.token, never)->code, "device-pending");

    // A few streams per account: each open one gets the next event, the one beyond is refused.
    constexpr int kStreams = 5;
    std::vector<std::thread> open;
    // Sized before the threads start, so that each thread writes only its own element and nothing
    // moves. The elements are read after the joins.
    std::vector<std::string> first(kStreams);
    for (int i = 0; i < kStreams; ++i) {
        open.emplace_back([&, i] {
            EXPECT_FALSE(
                a.api.stream("/v1/address-book/events", a.token, [&](std::string_view chunk) {
                    first[i] = chunk;
                    return false;
                }));
        });
    }
    // The count includes the refused request of b, so 1 + 5 = 6. Waiting for it makes sure that
    // all five streams are taken before the next one is tried; otherwise that one could get a free
    // place and wait for an event that is only sent later.
    ASSERT_EQ(service.requests("GET /v1/address-book/events", kStreams + 1), kStreams + 1);
    EXPECT_EQ(a.api.stream("/v1/address-book/events", a.token, never)->code, "rate-limited");
    const json blob = account::api::b64(std::vector<uint8_t>(10, 1));
    // This write, made against version 0, creates version 1 and with it the event each stream
    // waits for. The joins must come after it.
    EXPECT_EQ(a.call("PUT", "/v1/address-book", {{"version", 0}, {"blob", blob}}).problem, "");
    for (auto& t : open) t.join();
    for (const std::string& chunk : first)
        EXPECT_EQ(chunk, "event: book\ndata: {\"version\":1}\n\n");
}

}  // namespace
