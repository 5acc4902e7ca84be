// The account's devices on this client: the list, the pending device, and approval, denial and
// removal.
#include "account/b64_field.h"
#include "account/client.h"
#include "account/device_keys.h"

namespace account {
namespace {

// Lists the account's devices and acts on one of them through authenticated requests. Approval and
// denial first look the id up in a freshly fetched list and go on only for a device still marked
// pending, while removal posts at once. Approval also needs the book key, which it sends wrapped
// to the key listed for that device.
std::string device_path(const std::string& id, std::string_view action) {
    return "/v1/devices/" + id + "/" + std::string(action);
}

}  // namespace

Result<std::vector<devices::RemoteDevice>, Failure> Client::remote_devices() {
    return authed<std::vector<devices::RemoteDevice>>("GET", "/v1/devices", nullptr,
                                                      devices::read_device_list);
}

Result<devices::RemoteDevice, Failure> Client::pending(const std::string& id) {
    auto list = remote_devices();
    if (!list) return list.error();
    for (devices::RemoteDevice& d : list.value()) {
        // Moving out is fine because the list is local and dies on return. A device that exists
        // but is not pending gives the same not-found failure as an unknown id.
        if (d.id == id && d.status == "pending") return std::move(d);
    }
    return Failure(failure::kNotFound);
}

std::optional<Failure> Client::approve_device(const std::string& id, const std::string& code) {
    // Fetched before the id is looked at, so a client without a book key makes no request here.
    auto key = book_key();
    if (!key) return key.error();
    // The id goes into the request path: only the service's own form of id is ever sent.
    if (!devices::uuid_like(id)) return Failure(failure::kNotFound);
    auto target = pending(id);
    if (!target) return target.error();
    const std::vector<uint8_t>& wrap_key = target.value().wrap_key;
    // The code is computed again from the listed key, so a key other than the one behind the
    // caller's code is refused. The size test must stay ahead of the span below, which takes
    // exactly 32 bytes.
    if (device::device_code(wrap_key) != code || wrap_key.size() != 32)
        return Failure(failure::kDamaged);
    auto wrapped = crypto::wrap_for(key.value(), std::span<const uint8_t, 32>(wrap_key.data(), 32));
    if (!wrapped) return Failure(failure::kDamaged);  // a key of small order
    const nlohmann::json body = book::to_json(book::Wrapped{std::move(wrapped).value()});
    return authed_empty("POST", device_path(id, "approve"), &body);
}

std::optional<Failure> Client::deny_device(const std::string& id) {
    if (!devices::uuid_like(id)) return Failure(failure::kNotFound);
    auto target = pending(id);
    if (!target) return target.error();
    return authed_empty("POST", device_path(id, "deny"), nullptr);
}

// Skips the pending lookup, so the id may name a device in another status; the service's answer
// decides.
std::optional<Failure> Client::remove_device(const std::string& id) {
    if (!devices::uuid_like(id)) return Failure(failure::kNotFound);
    return authed_empty("POST", device_path(id, "remove"), nullptr);
}

}  // namespace account
