#pragma once
// The access facts of the running host for its owner's address book, the policy revision kept
// moving when the pairs or the common password change, and the event that tells the windows.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "engine/grants.h"
#include "engine/native/result.h"
#include "engine/pairs.h"

namespace engine {
struct HostShared;
}

namespace engine::access_facts {

inline constexpr std::string_view kEvent = "engine-access-policy";
inline constexpr std::string_view kSaveFailed = "device-policy-save-failed";

// The lower-case hex keys of the pairs whose viewer key decodes as 32 bytes.
std::set<std::string> paired_keys(const pairs::Pairs& pairs);

struct Prepared {
    grants::AccessFacts facts;
    grants::Grants store;  // with the policy floor ensured
    bool changed = false;
};

// The facts from a copy of the store. password: what the endpoint answered (0 or 1; anything
// else means it is stopping, and there are no facts). None when the store has no facts for them.
Result<std::optional<Prepared>> prepare_snapshot(grants::Grants store, const std::string& account,
                                                 const std::string& host_key, uint32_t password,
                                                 const std::set<std::string>& paired,
                                                 uint64_t floor, const std::string& stamp);

// The facts for the account with the policy revision at least floor + 1 (written back first when
// it had to be raised); none when this host has none for that account. Takes native_calls.
Result<std::optional<grants::AccessFacts>> snapshot(HostShared& shared, const std::string& account,
                                                    uint64_t floor);

// Raises the policy revision by one, writes the file, installs the store and tells the windows.
// The caller holds native_calls. None on success (also when there is no binding or no store).
std::optional<std::string> policy_changed_locked(HostShared& shared);

// "engine-access-policy" while the host runs an ordinary host; a failure to send is ignored.
void emit_changed(HostShared& shared, const std::string& account, const std::string& host_key,
                  uint64_t revision);

// After the pairs changed: records the policy change on a thread of its own, not awaited.
void start_saver(HostShared& shared);

}  // namespace engine::access_facts
