// The single-instance lock and hand-over socket.
#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/shell/json_text.h"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;
// Compared after an append, so the text can pass it by up to one 4096-byte read.
constexpr size_t kMaxMessage = 256 * 1024;

// Time left, rounded down to whole milliseconds. Past the deadline it is 0, which makes poll check
// once and return; a negative value would make poll wait without limit.
int poll_ms(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The size check keeps room for the terminating null: with Linux's 108-byte sun_path, a path
    // of 107 bytes fits and one of 108 is refused.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads up to the first newline before `end`; empty on time-out, end of stream or overflow.
std::string read_line(int fd, Clock::time_point end) {
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait is worked out anew on each pass, so a peer that sends byte by byte cannot
        // stretch the deadline.
        if (poll(&p, 1, poll_ms(end)) <= 0) return {};
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return {};
        text.append(buf, static_cast<size_t>(n));
        if (const auto nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
        if (text.size() > kMaxMessage) return {};
    }
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
        // end the process by default. A partial send continues from `done`.
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One attempt to hand over: connected, sent, and the running instance said "ok".
enum class Sent { ok, not_there, no_answer };

// The result steers the loop in claim: a failed connect is not_there and may be tried again, while
// the other failures are no_answer and end the claim.
Sent hand_over(const std::string& path, const Handover& mine, Clock::time_point end) {
    sockaddr_un addr;
    if (!socket_address(path, addr)) return Sent::no_answer;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Sent::no_answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return Sent::not_there;
    }
    // Arguments are bytes; a text that is not UTF-8 arrives with U+FFFD in its place.
    const auto message = to_json_text({{"args", mine.args}, {"cwd", mine.cwd}}) + "\n";
    const bool ok = write_all(fd, message) && read_line(fd, end) == "ok";
    close(fd);
    return ok ? Sent::ok : Sent::no_answer;
}

int bind_socket(const std::string& path) {
    sockaddr_un addr;
    if (!socket_address(path, addr)) return -1;
    // Whoever held the lock before is gone: its socket is stale.
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The socket file gets no permissions for group or others. The umask belongs to the whole
    // process, so it is put back right after bind.
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& dir,
                                                      const std::string& name, const Handover& mine,
                                                      Claim& outcome,
                                                      std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    const std::string lock_path = dir + "/" + name + ".lock",
                      sock_path = dir + "/" + name + ".sock";
    // The lock is the flock, not the file's existence, so a file left by an earlier run does no
    // harm. O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the
    // lock after this instance ends.
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        outcome = Claim::failed;
        return nullptr;
    }
    for (;;) {
        // Taking the lock comes before touching the socket, since bind_socket deletes whatever
        // lies at that path. LOCK_NB fails at once when another process holds the lock, which
        // leads on to the hand-over.
        if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            const int listen_fd = bind_socket(sock_path);
            if (listen_fd < 0) {
                close(lock_fd);
                outcome = Claim::failed;
                return nullptr;
            }
            outcome = Claim::primary;
            return std::unique_ptr<SingleInstance>(
                new SingleInstance(lock_fd, listen_fd, sock_path));
        }
        const auto sent = hand_over(sock_path, mine, end);
        // Only not_there before the deadline goes round again. With the default limit of 5 s and
        // pauses of 20 ms, that is at most about 250 tries.
        if (sent == Sent::ok || sent == Sent::no_answer || Clock::now() >= end) {
            close(lock_fd);
            outcome = sent == Sent::ok ? Claim::handed_over : Claim::no_answer;
            return nullptr;
        }
        // The running instance holds the lock but has not bound its socket yet (it is starting),
        // or it has just died and its lock is about to be free: look again shortly.
        poll(nullptr, 0, 20);
    }
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::string socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
    // Without a successful listen() there is no thread to stop. Otherwise the byte in the pipe
    // wakes the poll in serve, and the join must come before the closes because the thread still
    // uses these descriptors.
    if (listener_.joinable()) {
        const char stop = 1;
        (void)!write(wake_[1], &stop, 1);
        listener_.join();
    }
    for (int fd : wake_)
        if (fd >= 0) close(fd);
    // Removed while the lock is still held, so this cannot delete the socket of a successor.
    unlink(socket_path_.c_str());
    close(listen_fd_);
    close(lock_fd_);  // releases the lock
}

void SingleInstance::listen(std::function<void(Handover)> on_handover) {
    if (listener_.joinable() || pipe2(wake_, O_CLOEXEC) != 0) return;
    listener_ = std::thread([this, cb = std::move(on_handover)] { serve(cb); });
}

void SingleInstance::serve(const std::function<void(Handover)>& on_handover) {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so a stop wins over waiting connections.
        if (p[1].revents) return;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        take(fd, on_handover);
        close(fd);
    }
}

void SingleInstance::take(int fd, const std::function<void(Handover)>& on_handover) {
    ucred peer{};
    socklen_t len = sizeof peer;
    // Only the same user's launches may hand over.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid()) return;
    // Connections are served one after another on this thread, so a silent peer holds up the next
    // for two seconds at most.
    const auto line = read_line(fd, Clock::now() + std::chrono::seconds(2));
    // With exceptions off, malformed or empty text gives a discarded value, which fails the
    // is_object test below.
    const auto m = nlohmann::json::parse(line, nullptr, false);
    if (!m.is_object() || !m.contains("args") || !m["args"].is_array()) return;
    Handover h;
    for (const auto& a : m["args"])
        if (a.is_string()) h.args.push_back(a.get<std::string>());
    if (m.contains("cwd") && m["cwd"].is_string()) h.cwd = m["cwd"].get<std::string>();
    // Sent before the handler runs, so the other launch does not wait for the handler's work.
    write_all(fd, "ok\n");
    on_handover(std::move(h));
}

}  // namespace shell
