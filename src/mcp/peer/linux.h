#pragma once
// The agent server reads other processes with the proc readers of libs/base, under the name its
// peer checks have always used.
#include "base/proc.h"

namespace mcp::peer {
namespace platform = ::base::proc;
}  // namespace mcp::peer
