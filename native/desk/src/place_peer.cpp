// Who may use the place's socket: the same user's extension program, started before it knocked.
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/proc.h"
#include "desk/place.h"

namespace desk::place {

std::function<bool(int fd)> peer_is(const std::string& program) {
    char resolved[PATH_MAX];
    const std::string want = ::realpath(program.c_str(), resolved) ? resolved : program;
    return [want](int fd) {
        namespace proc = base::proc;
        const uint64_t knocked = proc::boot_ticks_now();
        ucred cred{};
        socklen_t len = sizeof cred;
        bool ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                  cred.uid == ::getuid() && cred.pid > 0;
        if (ok) {
            // A process started after the knock has only taken a finished peer's number.
            const auto st = proc::stat_of("/proc", cred.pid);
            ok = st && st->start <= knocked && proc::path_of("/proc", cred.pid) == want;
        }
        if (!ok) zn_log("files", "a stranger knocked at the place's socket: not served");
        return ok;
    };
}

}  // namespace desk::place
