/*
 * Answers two questions about the application: can its socket be reached, and does its process
 * exist. RealPorts hands both to free functions and adds the clock and the pause, so the
 * connecting logic sees the system only through Ports. The two checks are independent: a process
 * may live while nothing accepts on the socket, and the caller tells those cases apart.
 */
#include "mcp/bridge/conn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/clock.h"

namespace mcp::conn {
namespace {

using bridge::Fd;
using bridge::Ports;

class RealPorts final : public Ports {
public:
    Attempt connect(const std::string& path) override { return connect_unix(path); }
    bool alive(const std::string& marker) override { return app_alive(marker); }
    uint64_t now_us() override { return base::SystemClock::instance().now_us(); }
    void sleep_us(uint64_t us) override {
        // 200,000 µs becomes 0 s and 200,000,000 ns. An interrupted sleep writes the time left
        // back into ts, so the loop finishes the pause instead of starting it over.
        struct timespec ts {static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
};

std::string read_small(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO at this path would hang until a writer came.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {};
    char buf[64];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool app_alive(const std::string& marker) {
    std::string text = read_small(marker);
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    if (b < e && text[b] == '+') ++b;
    // Ten digits at most keep the sum far inside long long, so the range check below sees the true
    // value: 9999999999 is read whole and then refused.
    if (b == e || e - b > 10) return false;
    long long pid = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        pid = pid * 10 + (text[i] - '0');
    }
    // 0 would signal our own process group and always look alive.
    if (pid < 1 || pid > 2147483647) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

Ports::Attempt connect_unix(const std::string& path) {
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // An equal length is refused as well, since the zeroed address must keep a terminating zero
    // byte.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, path.data(), path.size());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    int rc = 0;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return {errno == EACCES || errno == EPERM ? Ports::Try::Denied : Ports::Try::Failed, Fd()};
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        return {Ports::Try::Stranger, Fd()};
    }
    return {Ports::Try::Ok, std::move(fd)};
}

}  // namespace mcp::conn

namespace mcp::bridge {

Ports& real_ports() {
    static conn::RealPorts ports;
    return ports;
}

}  // namespace mcp::bridge
