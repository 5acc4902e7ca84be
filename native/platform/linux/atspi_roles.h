#pragma once
// The short role names an AI agent sees, from AT-SPI's roles.
#include <atspi/atspi.h>

#include <string>

namespace platform {

// multi_line: the element has the MULTI_LINE state (a text view rather than an entry).
std::string atspi_short_role(AtspiRole role, bool multi_line);

}  // namespace platform
