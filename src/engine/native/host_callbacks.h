#pragma once
// The native host's callbacks with a HostShared as user data, and the publication of the host
// status that ends each of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/native/state.h"

namespace engine {

// Status reports: 1 registered (online, the permanent id, a key fetch when no keys are held),
// 2 offline, 11 the oldest request went away, 12 the current alias and its rotation; the others
// change nothing.
void host_status(void* user, uint32_t code, const char* text);
// The agent now driving the session ("" or null: none).
void host_agent(void* user, const char* name);
// A hosted session started (1) or ended (0).
void host_session(void* user, int32_t up);

// Emits "engine-host" with the status, only while the native host is set: a callback that comes
// between a stop's retire and its join must not publish a host the stop has already answered
// for. The start answers its status itself.
void publish_status(HostShared& shared);

// True on a thread inside one of the host's callbacks: its engine thread then keeps the native
// context alive, and the endpoint lock is held, so native_calls must not be taken.
bool in_host_callback();

// What a status 12 text says: the alias (digits, empty for none) and its rotation time.
struct AliasReport {
    std::string address;
    std::optional<bool> rotates;
    std::optional<std::string> rotates_at;
};
AliasReport read_alias_report(std::string_view text);

}  // namespace engine
