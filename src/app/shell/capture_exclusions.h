#pragma once
// What the host's capture must black out: the shell's windows created "excluded from screen
// capture", which X11 cannot leave out of a grab.
#include "app/shell/shell.h"
#include "platform/screen_source.h"

namespace shell {

// The provider a host's platform takes (HostPlatform::protected_rects): asked on the capture
// queue, it reads the rectangles the shell last published. `shell` must outlive the capture.
platform::ProtectedRects capture_exclusions(const Shell& shell);

}  // namespace shell
