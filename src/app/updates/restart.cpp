// The restart after an install.
#include "app/updates/restart.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace updates {

// Marks the descriptors to close at exec and then replaces the process image, so coming back from
// execv already means failure, with the reason in errno.
std::string restart(const std::string& program) {
    // Marking instead of closing keeps the descriptors usable here if execv fails and this process
    // goes on.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        return std::string("the restart cannot be prepared: ") + std::strerror(errno);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    return std::string("the new version cannot be started: ") + std::strerror(errno);
}

}  // namespace updates
