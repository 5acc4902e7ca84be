// halvane-files-extension: shows the files copied on the other computer as a read-only tree, one
// folder per copy, and fetches their contents from the application's place on demand.
//   halvane-files-extension --socket PATH --fetched DIR --mount DIR
#include <cstdio>
#include <cstring>
#include <string>

#include "mount.h"

int main(int argc, char** argv) {
    hvf::MountConfig config;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        std::string* slot = flag == "--socket"    ? &config.socket
                            : flag == "--fetched" ? &config.fetched
                            : flag == "--mount"   ? &config.mount
                                                  : nullptr;
        if (slot == nullptr || argv[i + 1][0] != '/') {
            slot = nullptr;
            config = {};
            break;
        }
        *slot = argv[i + 1];
    }
    if (argc != 7 || config.socket.empty() || config.fetched.empty() || config.mount.empty()) {
        std::fprintf(stderr,
                     "usage: halvane-files-extension --socket PATH --fetched DIR --mount DIR "
                     "(absolute paths)\n");
        return 1;
    }
    return hvf::serve_mount(config);
}
