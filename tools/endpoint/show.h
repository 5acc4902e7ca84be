#pragma once
// The viewer that shows the picture: a viewer context on GTK's loop, its view covering a window
// on $DISPLAY.
#include "options.h"

namespace tool {

// Runs until the session ends, --for runs out or the tool is interrupted. 0 when a session came
// up, 1 when none did, 2 on a start failure (no display among them).
int run_show(const Options& o);

}  // namespace tool
