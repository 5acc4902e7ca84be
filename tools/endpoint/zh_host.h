#pragma once
// halvane-endpoint host --display :N: the host context on that X display (its screen, sound and
// input), with the tool's usual lines; requests are answered through the host context with the
// rights of --rights.
#include "options.h"

namespace tool {

// Runs until SIGINT or SIGTERM, then prints "stopped RC" with the checked stop's result. The
// exit status: 0 when it stopped cleanly, 2 otherwise.
int run_zh_host(const Options& o);

}  // namespace tool
