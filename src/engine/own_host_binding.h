#pragma once
// The own-host binding: binds this computer's running host to the address book's owner, so that
// the owner's other devices can find it, by recording the owner's account in the host's
// "owner-bindings.json". Run inside the account client's native book-owner frame, which holds the
// identity fixed while the file is read and rewritten.
#include <cstddef>
#include <string>
#include <string_view>

#include "account/client.h"
#include "engine/native/result.h"
#include "engine/owner_binding.h"
#include "engine/pairs.h"

namespace engine::owner_binding {

// A host with this many valid pair secrets has no room left for discovery by its owner.
inline constexpr size_t kMaxDiscoverySecrets = 80;
inline constexpr std::string_view kDiscoveryCapacity = "discovery-capacity";
inline constexpr std::string_view kFileName = "owner-bindings.json";

// How many stored pairs have a secret that decodes; counted under the host lock by the caller.
size_t valid_pair_secrets(const pairs::Pairs& pairs);

// The step: binds account to the host with host_key (64 hex digits) in {folder}/owner-bindings.json
// and answers the entry. The file is rewritten only when the set changed; the fresh secret
// (64 hex digits) serves only a new entry. Errors: "discovery-capacity" with 80 or more valid pair
// secrets, "owner-binding-unavailable" when the file cannot be read or written, and the errors of
// Bindings::from_text and Bindings::prepare. Nothing is written on an error before the write.
Result<Entry> bind_own_host(const std::string& folder, size_t valid_secrets,
                            std::string_view host_key, std::string_view account,
                            std::string_view fresh_secret);

// The command's whole step: the client's frame for the owner handle around bind_own_host with a
// freshly drawn secret. Failures are the client's ("unauthorized", "busy", "device-pending",
// "network" for every error of the step).
account::Result<Entry, account::Failure> own_host_binding(account::Client& client,
                                                          std::string_view owner,
                                                          const std::string& folder,
                                                          size_t valid_secrets,
                                                          std::string_view host_key);

}  // namespace engine::owner_binding
