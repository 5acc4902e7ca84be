#pragma once
// The returning viewer's retry: when the pair's address reached another computer, the same open
// view dials the pair's address with the next index, under a fresh session ticket.
#include <cstdint>
#include <string>

#include "engine/native/services.h"

namespace engine {

inline constexpr std::string_view kViewClosed = "view-closed";

// Blocks on the account service; run it on the runtime (the status callback spawns it). A
// failure after the view was looked up sends the failed progress object (reason "service") on
// the view's progress channel, unless the view went away meanwhile.
void retry_pair(Binding& b, const std::string& view_id, uint8_t retry);

}  // namespace engine
