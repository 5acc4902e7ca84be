#pragma once
// halvane-endpoint viewer --virtual-pad SPEC: a viewer context with SDL's controllers on a
// headless view that is shown, key and active, and one virtual gamepad that alternates between
// SPEC and neutral every 500 ms from 1 s after the session is up. Prints "virtual rumble
// low=L high=H" for each rumble SDL passes to the gamepad, and every control as "control NAME
// VALUE".
#include "options.h"

namespace tool {

int run_virtual_pad(const Options& o);

}  // namespace tool
