#pragma once
// What a viewer session passes on to the UI from the host's control messages.
#include <string>
#include <string_view>

#include "view/dial.h"

namespace control {

// The "pair" control message's value for the UI: compact JSON
// {"host_key":"<64 hex>","name":"...","secret":"<64 hex>"}, or the empty text for an empty name.
std::string pair_payload(std::string_view name, const dial::Bytes32& secret, const dial::Bytes32& host_key);

// True exactly for the 25 control keys the UI receives (exact, case-sensitive); "pair" is not one.
bool forwarded(std::string_view key);

}  // namespace control
