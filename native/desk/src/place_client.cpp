// One request to the place and its answer lines.
#include "desk/place_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace desk::place {
namespace {

int connect_to(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Progress lines open with {"got": and are not final.
bool final_line(const std::string& line) {
    return line.rfind("{\"got\":", 0) != 0;
}

}  // namespace

Asked ask_place(const std::string& socket, std::string_view request,
                const std::function<void(const std::string& line)>& on_line, int timeout_ms) {
    const int fd = connect_to(socket);
    if (fd < 0) return Asked::no_place;
    Asked result = Asked::unanswered;
    std::string pending;
    if (send_all(fd, std::string(request) + "\n")) {
        char buf[64 * 1024];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, timeout_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            size_t lf;
            bool done = false;
            while (!done && (lf = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                on_line(line);
                done = final_line(line);
            }
            if (done) {
                result = Asked::answered;
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace desk::place
