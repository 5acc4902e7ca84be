/*
 * Wraps the raw descriptor calls so that the rest of the bridge can work with whole lines, whole
 * writes and owned descriptors. Interrupted reads and writes are retried, while other errors end
 * the operation.
 */
#include "mcp/bridge/fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mcp::bridge {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        // The old descriptor is closed before the new one is taken; the check above keeps a
        // self-move from closing the descriptor it holds.
        reset();
        fd_ = o.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Fd Fd::dup() const { return Fd(fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0)); }

bool write_all(int fd, std::string_view bytes) {
    struct stat st {};
    // MSG_NOSIGNAL belongs to send, which works only on sockets, so pipes and files go through
    // write.
    const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    while (!bytes.empty()) {
        const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> LineReader::next() {
    for (;;) {
        if (auto line = buf_.take()) return line;
        if (ended_) return buf_.rest();
        char buf[8192];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;  // a read error drops a partial line too
        if (n == 0) {
            // Goes round once more: take is asked first, and only then does rest hand out the
            // unfinished tail.
            ended_ = true;
            continue;
        }
        buf_.append(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

std::string read_all(int fd) {
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace mcp::bridge
