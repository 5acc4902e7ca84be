#pragma once
// The account service's keys that sign host tickets: the reader of its reply, the fetch that a
// running host makes, and the ordered re-identification that follows new keys.
#include <optional>
#include <string_view>
#include <vector>

#include "engine/host_ticket.h"
#include "engine/native/state.h"

namespace engine {

// The reply of GET "/v1/network/keys": {"keys": [{"kid": 16 hex digits, "public_key": standard
// Base64 of 32 bytes}]}. "keys" absent or null is an empty list. A key whose "kid" is not 8 bytes
// of hex or whose key is not 32 bytes is dropped; none (unreadable) for a body that is not such
// an object, a member of the wrong type, or a "public_key" that is not Base64. A "kid"'s bytes are
// kept in their order, as the ticket carries them (read little-endian into the number).
std::optional<std::vector<host_ticket::ServiceKey>> read_signing_keys(std::string_view body);

// The fetch itself, on the runtime: the keys replace the held ones, then what waits unidentified
// is identified again and the status published when a session runs. Ends the fetch (clears
// keys_fetch_started) on every path.
void run_key_fetch(HostShared& shared);

// check_again_ordered under the "incoming publication" lock.
bool ordered_publication(HostShared& shared);

}  // namespace engine
