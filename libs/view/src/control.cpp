#include "view/control.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "base/hex.h"

namespace control {
namespace {

constexpr std::array<std::string_view, 25> kForwarded = {
    "os",       "pad",      "size",       "idle",       "input",       "mouse",       "files",
    "front",    "sound",    "device",     "cursor",     "version",     "address",     "dropped",
    "displays", "elevated", "transfer",   "clipboard",  "mouse-lock",  "view-state",  "cards-seen",
    "game-front", "agent-state", "game-action", "ctrl-alt-del",
};

}  // namespace

std::string pair_payload(std::string_view name, const dial::Bytes32& secret, const dial::Bytes32& host_key) {
    if (name.empty()) return {};
    // nlohmann keeps keys sorted, which is the order wanted here: host_key, name, secret.
    nlohmann::json j;
    j["host_key"] = base::to_hex(host_key);
    j["name"] = std::string(name);
    j["secret"] = base::to_hex(secret);
    // Invalid UTF-8 in a host's name is replaced rather than refused: the pair stays usable.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool forwarded(std::string_view key) {
    return std::find(kForwarded.begin(), kForwarded.end(), key) != kForwarded.end();
}

}  // namespace control
