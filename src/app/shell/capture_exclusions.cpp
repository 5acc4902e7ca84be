// The shell's protected rectangles in the capture's terms.
#include "app/shell/capture_exclusions.h"

namespace shell {

platform::ProtectedRects capture_exclusions(const Shell& shell) {
    return [&shell] {
        std::vector<platform::ScreenRect> out;
        for (const auto& r : shell.protected_rects()) out.push_back({r.x, r.y, r.width, r.height});
        return out;
    };
}

}  // namespace shell
