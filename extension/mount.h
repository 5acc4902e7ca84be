#pragma once
// The provider served as a read-only FUSE mount.
#include <string>

namespace hvf {

struct MountConfig {
    std::string socket;   // the place's socket
    std::string fetched;  // where the place writes fetched files
    std::string mount;    // the folder to mount on
};

// Clears a stale mount, mounts, prints "mounted DIR" and serves until SIGTERM or SIGINT, then
// unmounts: the exit status (0, or 1 after telling standard error why).
int serve_mount(const MountConfig& config);

}  // namespace hvf
