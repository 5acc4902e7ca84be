#pragma once
// The payloads of "engine-incoming" and of the request window.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/incoming/pending.h"

namespace engine::incoming {

// The departure reason of an engine code; every code above 6 is "cancelled".
std::string_view reason_text(uint32_t code);

// {"type": "incoming", "request", "window"}
nlohmann::json arrival_event(const nlohmann::json& request, bool window);
// {"type": "update", "request"}
nlohmann::json update_event(nlohmann::json request);
// {"type": "gone", "req", "reason"}
nlohmann::json gone_event(std::string_view req, std::string_view reason);

// What the request window presents: the head, the rotation state, its times and how many wait
// behind it.
nlohmann::json window_payload(const Pending& head, bool rotating, size_t queued);

}  // namespace engine::incoming
