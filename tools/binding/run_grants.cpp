// The device grant hooks of `halvane-binding run`: the access facts the address book asks for,
// and the own-host binding of the signed-in account.
#include "run_grants.h"

#include "engine/access_facts.h"
#include "engine/grants.h"
#include "engine/native/host_start.h"
#include "engine/own_host_binding.h"

namespace tool {
namespace {

using engine::Result;
using nlohmann::json;

// {"account": text, "floor": whole number}: the facts, null, or the error.
Result<json> access_facts(engine::Binding& b, const json& args) {
    const auto account = args.find("account");
    const auto floor = args.find("floor");
    if (account == args.end() || !account->is_string() || floor == args.end() ||
        !floor->is_number_unsigned())
        return engine::Error{"bad-args"};
    auto shared = engine::with_host(b.engine);
    if (!shared) return engine::Error{shared.error()};
    auto facts = engine::access_facts::snapshot(*shared.value(), account->get<std::string>(),
                                                floor->get<uint64_t>());
    if (!facts) return engine::Error{facts.error()};
    return facts.value() ? engine::grants::to_json(*facts.value()) : json(nullptr);
}

// Binds the signed-in account to the running host's key and puts the binding in force.
Result<json> owner_bind(engine::Binding& b) {
    auto client = b.services ? b.services->client() : nullptr;
    if (!client) return engine::Error{"unauthorized"};
    auto held = engine::with_host(b.engine);
    if (!held) return engine::Error{held.error()};
    engine::HostShared& shared = *held.value();
    const std::string* host_key = shared.host_key.get();
    if (host_key == nullptr) return engine::Error{"host-unavailable"};
    const size_t valid = engine::owner_binding::valid_pair_secrets(shared.inner.lock()->pairs);
    auto entry = engine::owner_binding::own_host_binding(*client, client->book_owner(),
                                                         shared.folder, valid, *host_key);
    if (!entry) return engine::Error{entry.error().code};
    json out = {{"account", entry.value().account_id}, {"host_key", entry.value().host_key}};
    shared.inner.lock()->owner_binding = std::move(entry).value();
    shared.addressing();
    return out;
}

// {"owner": the signed-in account's book-owner token}, for the owner-bound rows.
Result<json> book_owner(engine::Binding& b) {
    auto client = b.services ? b.services->client() : nullptr;
    if (!client) return engine::Error{"unauthorized"};
    return json{{"owner", client->book_owner()}};
}

}  // namespace

std::optional<Result<json>> grants_command(engine::Binding& b, const std::string& name,
                                           const json& args) {
    if (name == "access_facts") return access_facts(b, args);
    if (name == "owner_bind") return owner_bind(b);
    if (name == "book_owner") return book_owner(b);
    return std::nullopt;
}

}  // namespace tool
