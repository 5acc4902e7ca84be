// The account's devices on the client: the list, the pending device, and approval, denial and
// removal with the checks that keep a request from being sent, against a scripted service.
#include "account/b64_field.h"
#include "account/device_keys.h"
#include "scripted_service.h"

namespace {

using account::DeviceKeys;
using nlohmann::json;

// Both ids have the 36-character form that the client accepts in a request path. The malformed ids
// further down depart from it.
constexpr const char* kPendingId = "11111111-2222-4333-8444-555555555555";
constexpr const char* kActiveId = "aaaaaaaa-2222-4333-8444-555555555555";

// Holds every field the client insists on; leaving out one makes the whole list unreadable. The
// status is free text, so a test can also send one the client does not recognise.
json entry(const std::string& id, const std::string& status, std::span<const uint8_t> wrap_key) {
    return {{"id", id},
            {"name", "Desk"},
            {"platform", "linux"},
            {"status", status},
            {"created_at", "2026-01-02T03:04:05Z"},
            {"last_seen_at", "2026-01-03T03:04:05Z"},
            {"current", false},
            {"wrap_key", account::api::b64(wrap_key)}};
}

// The client is signed in with its book still locked. target_ stands for the device waiting for
// approval, and because the test holds its private key it can open what an approval wraps.
class Devices : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
        const auto wrap = target_.wrap_public();
        // The active device comes first and the pending one second; tests rely on these positions.
        // The active entry carries the client's own wrap key, so its device code can be worked out
        // too.
        list_ = {{"devices",
                  {entry(kActiveId, "active", client_->api().keys().wrap_public()),
                   entry(kPendingId, "pending", wrap)}}};
        answer("GET /v1/devices", 200, list_);
    }
    // Approval needs the book key. The service answers with key_ wrapped, and book_status_at reads
    // it for the current generation. The recorded requests are then cleared, so a test counts only
    // its own.
    void unlock() {
        answer("GET /v1/keys", 200,
               {{"status", "active"},
                {"recovery", false},
                {"device_key", account::api::b64(wrapped_for_device(key_))}});
        ASSERT_TRUE(client_->book_status_at(client_->book_generation()).ok());
        clear_seen();
    }
    // The code is derived from the wrap key alone, so the client can work it out again from the
    // listing and compare it with what was typed.
    std::string code() { return account::device::device_code(target_.wrap_public()); }
    std::string path(const char* id, const char* action) {
        return std::string("POST /v1/devices/") + id + "/" + action;
    }

    const DeviceKeys target_ = DeviceKeys::ephemeral();
    const account::crypto::Key key_ = account::crypto::new_key();
    json list_;
};

TEST_F(Devices, ListAndPending) {
    auto list = client_->remote_devices();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list.value().size(), 2u);
    EXPECT_EQ(list.value()[1].id, kPendingId);
    // The key has been decoded from base64 by now, so this counts raw bytes.
    EXPECT_EQ(client_->pending(kPendingId).value().wrap_key.size(), 32u);

    const struct {
        const char* name;
        // Lists of one entry are written with json::array, since braces around a single json value
        // may be taken as that value and not as an array.
        json devices;
        // The status must match exactly, so "Pending" is not found. Where an id is listed twice,
        // the search has to go on past the active entry; the keys filled with 1 and 2 show which
        // entry was returned.
        std::string pending;  // the status of the answer for kPendingId, or a failure code
    } cases[] = {
        {"empty", json::array(), "not-found"},
        {"active", json::array({entry(kPendingId, "active", target_.wrap_public())}), "not-found"},
        {"capitalised", json::array({entry(kPendingId, "Pending", target_.wrap_public())}),
         "not-found"},
        {"second of two",
         {entry(kPendingId, "active", std::vector<uint8_t>(32, 1)),
          entry(kPendingId, "pending", std::vector<uint8_t>(32, 2))},
         "pending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET /v1/devices", 200, {{"devices", c.devices}});
        // The plain list keeps every entry whatever its status; only pending() filters.
        EXPECT_EQ(client_->remote_devices().value().size(), c.devices.size());
        auto found = client_->pending(kPendingId);
        EXPECT_EQ(found.ok() ? found.value().status : found.error().code, c.pending);
        if (found.ok()) {
            EXPECT_EQ(found.value().wrap_key, std::vector<uint8_t>(32, 2));
        }
    }

    // One entry without a required field fails the whole list as "network". Skipping it silently
    // would hide a device from the user.
    json broken = list_;
    broken["devices"][0].erase("last_seen_at");
    answer("GET /v1/devices", 200, broken);
    EXPECT_EQ(client_->remote_devices().error().code, "network");
    answer("GET /v1/devices", 401, {{"type", "unauthorized"}});
    EXPECT_EQ(client_->remote_devices().error().code, "unauthorized");

    // A sign-out while the list is on its way drops the list.
    on("GET /v1/devices", [&](const httplib::Request&, httplib::Response& res) {
        client_->forget();
        reply(res, 200, list_);
    });
    // The reply was a complete list with status 200, so the refusal comes from the changed
    // generation.
    EXPECT_EQ(client_->remote_devices().error().code, "unauthorized");
}

// Approval first needs the book key, and without it not even the listing is fetched. With it, the
// client lists the devices, checks the code against the pending entry's key and posts the book key
// wrapped for that device.
TEST_F(Devices, ApprovalWrapsTheKeyForThePendingDevice) {
    EXPECT_EQ(client_->approve_device(kPendingId, code())->code, "device-pending");
    EXPECT_TRUE(seen().empty());
    unlock();
    answer(path(kPendingId, "approve"), 204);
    ASSERT_FALSE(client_->approve_device(kPendingId, code()));
    const json body = last_body(path(kPendingId, "approve"));
    const auto wrapped = account::api::read_b64(body["wrapped_key"]);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->size(), 104u);
    // Opening it with the target's private key proves that it was wrapped for the pending device
    // and not for the one approving.
    auto opened = target_.unwrap(*wrapped);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value(), key_);
}

// Each case is refused after the listing is read and before the approval is posted, so exactly one
// request is seen.
TEST_F(Devices, ApprovalRefusalsSendNoApproval) {
    unlock();
    std::string wrong = code();
    // Changes the first digit and keeps the form: '4' becomes '5' and '9' becomes '0', so the
    // result always differs from the real code.
    wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
    // The cases with these keys pass the code derived from the same bad key, so the code matches
    // and the refusal must come from the key itself.
    const std::vector<uint8_t> short_key(31, 5), zero_key(32, 0);
    const struct {
        const char* name;
        json devices;
        const char* id;
        // The comparison is exact, so a code with one character left out fails. The active device
        // is given its own correct code, which leaves its status as the only reason to refuse it.
        std::string code;
        const char* failure;
    } cases[] = {
        {"wrong code", list_["devices"], kPendingId, wrong, "damaged"},
        {"code with a space less", list_["devices"], kPendingId, code().erase(3, 1), "damaged"},
        {"listed, not pending", list_["devices"], kActiveId,
         account::device::device_code(client_->api().keys().wrap_public()), "not-found"},
        {"unlisted", list_["devices"], "00000000-0000-0000-0000-000000000000", code(), "not-found"},
        {"short wrap key", json::array({entry(kPendingId, "pending", short_key)}), kPendingId,
         account::device::device_code(short_key), "damaged"},
        {"low-order wrap key", json::array({entry(kPendingId, "pending", zero_key)}), kPendingId,
         account::device::device_code(zero_key), "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_seen();
        answer("GET /v1/devices", 200, {{"devices", c.devices}});
        EXPECT_EQ(client_->approve_device(c.id, c.code)->code, c.failure);
        ASSERT_EQ(seen().size(), 1u);
        EXPECT_EQ(seen()[0].request, "GET /v1/devices");
    }
    // The service's refusal passes through.
    answer("GET /v1/devices", 200, list_);
    answer(path(kPendingId, "approve"), 404, {{"type", "not-found"}});
    EXPECT_EQ(client_->approve_device(kPendingId, code())->code, "not-found");
}

TEST_F(Devices, DenialAndRemoval) {
    answer(path(kPendingId, "deny"), 204);
    EXPECT_FALSE(client_->deny_device(kPendingId));
    EXPECT_EQ(count(path(kPendingId, "deny")), 1);
    // Denial looks for a pending entry first. An active device is not found there, and no deny
    // request goes out for it.
    EXPECT_EQ(client_->deny_device(kActiveId)->code, "not-found");
    EXPECT_EQ(count(path(kActiveId, "deny")), 0);
    answer(path(kPendingId, "deny"), 403, {{"type", "forbidden"}});
    EXPECT_EQ(client_->deny_device(kPendingId)->code, "forbidden");

    clear_seen();
    // None has the right form: no uuid at all, a last group of 11 digits instead of 12, and a path
    // that would lead out of the devices folder if it were put into the address.
    for (const char* id : {"not-a-uuid", "11111111-2222-4333-8444-55555555555", "../../v1/me"}) {
        EXPECT_EQ(client_->remove_device(id)->code, "not-found") << id;
    }
    EXPECT_TRUE(seen().empty());
    // Removal needs no listing: any device of the account, pending or not.
    answer(path(kActiveId, "remove"), 204);
    EXPECT_FALSE(client_->remove_device(kActiveId));
    // The single request is the removal itself, which shows that no listing came before it.
    ASSERT_EQ(seen().size(), 1u);
    answer(path(kPendingId, "remove"), 404, {{"type", "not-found"}});
    EXPECT_EQ(client_->remove_device(kPendingId)->code, "not-found");
    client_->forget();
    EXPECT_EQ(client_->remove_device(kActiveId)->code, "unauthorized");
}

TEST_F(Devices, ApprovalAndDenialSendNoIdOutsideTheServiceForm) {
    unlock();
    // Even a listing that names such a device gets no request for it, not even the listing.
    const char* bad = "../keys/device";
    answer("GET /v1/devices", 200,
           {{"devices", json::array({entry(bad, "pending", target_.wrap_public())})}});
    // The first id is in the listing as pending with a matching code, so a check against the
    // listing alone would let it through. The second is a valid uuid in braces, a form some
    // parsers accept.
    for (const char* id : {bad, "{11111111-2222-4333-8444-555555555555}"}) {
        SCOPED_TRACE(id);
        clear_seen();
        EXPECT_EQ(client_->approve_device(id, code())->code, "not-found");
        EXPECT_EQ(client_->deny_device(id)->code, "not-found");
        EXPECT_TRUE(seen().empty());
    }
}

}  // namespace
