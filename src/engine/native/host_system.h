#pragma once
// What the host and the viewer tell the engine about this computer: the rendezvous service to
// use and the computer's name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "view/dial.h"

namespace engine {

// BRELLIX_RV when set and not empty, else the built-in service, split at its last ":" into host
// and port (port 0 when none or not a 16-bit number: the engine's default port then applies).
dial::HostPort rendezvous();
// The same for a given value of the variable (none: unset).
dial::HostPort rendezvous_from(const char* value);

// The system's host name, invalid UTF-8 replaced, every trailing ".local" removed.
std::string computer_name();
// The same rule for a given host name.
std::string computer_name_of(std::string_view host_name);

}  // namespace engine
