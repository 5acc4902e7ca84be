#pragma once
// The presence query's JSON forms: Asked as the UI sends it, Item as the UI gets it.
#include <nlohmann/json.hpp>

#include "view/presence.h"

namespace presence {

// An object {"id", "key"?, "address"?} ("key" and "address" may be null; other keys are
// ignored) or an array [id, key?, address?] of one to three elements. The failure text names
// what was expected ("struct Asked", "struct Asked with 3 elements", "a string" for a field).
// Keys given twice are the strict reader's to refuse, before this sees the value.
Result<Asked> asked_from_json(const nlohmann::json& j);

// {"id", "online", "rtt_ms"}: "rtt_ms" is always there, null when unknown.
nlohmann::json to_json(const Item& item);

}  // namespace presence
