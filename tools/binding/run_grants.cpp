// The device grant hook of `halvane-binding run`: the access facts the address book asks for.
#include "run_grants.h"

#include "engine/access_facts.h"
#include "engine/grants.h"
#include "engine/native/host_start.h"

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

}  // namespace

std::optional<Result<json>> grants_command(engine::Binding& b, const std::string& name,
                                           const json& args) {
    if (name == "access_facts") return access_facts(b, args);
    return std::nullopt;
}

}  // namespace tool
