// The signing keys of host tickets: read from the service's reply, fetched by the running host
// (one fetch at a time, off the engine thread), and the re-identification they allow.
#include "engine/native/service_keys.h"

#include <boost/asio/post.hpp>

#include "base/base64.h"
#include "base/hex.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/host_callbacks.h"
#include "engine/native/services.h"
#include "engine/store_json.h"

namespace engine {
namespace {

using host_ticket::ServiceKey;
using Keys = std::vector<ServiceKey>;

// One key object: the key, none to drop it, or false for a reply that cannot be read.
bool read_key(const store_json::Json& item, std::optional<ServiceKey>& out) {
    if (!item.is_object()) return false;
    std::string kid, pk;
    if (!store_json::string_member(item, "kid", kid) ||
        !store_json::string_member(item, "public_key", pk))
        return false;
    const auto key = base::from_base64(pk);
    if (!key) return false;
    std::array<uint8_t, 8> id{};
    if (key->size() != 32 || !base::from_hex_into(kid, id)) return true;
    ServiceKey k;
    for (size_t i = 0; i < id.size(); ++i) k.kid |= static_cast<uint64_t>(id[i]) << (8 * i);
    std::copy(key->begin(), key->end(), k.pk.begin());
    out = k;
    return true;
}

Result<Keys> keys_from(account::Client& client) {
    auto reply = client.api().send("GET", "/v1/network/keys", std::nullopt);
    if (!reply) return Error{reply.error().code};
    auto keys = read_signing_keys(reply.value().body);
    if (!keys) return Error{account::failure::kNetwork};
    return std::move(*keys);
}

}  // namespace

std::optional<Keys> read_signing_keys(std::string_view body) {
    const auto value = store_json::parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    Keys out;
    const auto it = value->find("keys");
    if (it == value->end() || it->is_null()) return out;
    if (!it->is_array()) return std::nullopt;
    for (const auto& item : *it) {
        std::optional<ServiceKey> key;
        if (!read_key(item, key)) return std::nullopt;
        if (key) out.push_back(*key);
    }
    return out;
}

void HostShared::fetch_keys() {
    if (keys_fetch_started.exchange(true)) return;
    if (!services || !services->runtime) {
        keys_fetch_started.store(false);
        return;
    }
    boost::asio::post(services->runtime, [this] { run_key_fetch(*this); });
}

void run_key_fetch(HostShared& shared) {
    std::optional<Result<Keys>> got;
    if (shared.assistance) {
        got = shared.assistance->network_keys();
    } else if (auto client = shared.services ? shared.services->client() : nullptr) {
        got = keys_from(*client);
    }
    shared.keys_fetch_started.store(false);
    // A failure keeps the keys held; a later trigger fetches again.
    if (!got || !got->ok() || !shared.running.load()) return;
    *shared.keys.lock() = std::move(got->value());
    if (*shared.host.lock() == nullptr) return;
    if (ordered_publication(shared)) publish_status(shared);
}

bool ordered_publication(HostShared& shared) {
    std::unique_lock held(shared.publication);
    return shared.check_again_ordered(held);
}

}  // namespace engine
