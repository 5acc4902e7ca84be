#pragma once
// Before a temporary host starts, every viewer view this computer has open, parked or closing is
// closed, so that no session of the person's own account runs beside the helper's.
#include <optional>
#include <string>

#include "engine/native/services.h"

namespace engine::assistance {

// Closes each view exactly, one after the other, each waited for up to 10 s. None, or the first
// close's error ("native-view-close-pending", ...), the remaining views left as they are. Blocks.
std::optional<std::string> close_outgoing(Binding& binding);

}  // namespace engine::assistance
