// The one-line-per-connection Unix socket server.
#include "platform/line_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/clock.h"

namespace platform {
namespace {

// Listens on a Unix socket, reads one line from each connection and passes it to the configured
// serve function along with the connection to answer on. start() calls listen(), which launches
// the accepting thread; that thread takes a place, asks admit and gives each connection a detached
// thread. active_, guarded by mu_, counts the places, so each successful take_place() needs
// exactly one leave(), however the connection ends. The destructor depends on that count to know
// when no connection thread uses the server any more.
uint64_t now_ms() {
    return base::SystemClock::instance().now_us() / 1000;
}

// Owns the descriptor and closes it when destroyed.
class Connection final : public LineConnection {
  public:
    Connection(int fd, int write_timeout_ms) : fd_(fd), write_timeout_ms_(write_timeout_ms) {}
    ~Connection() override { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(std::string_view bytes) override {
        // One deadline covers the whole send, so a peer that takes a few bytes at a time cannot
        // stretch it.
        const uint64_t end = now_ms() + static_cast<uint64_t>(write_timeout_ms_);
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end
            // the process. MSG_DONTWAIT leaves the waiting to poll, which knows the deadline.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            const uint64_t now = now_ms();
            if (now >= end) return false;
            pollfd p{fd_, POLLOUT, 0};
            // A timeout is no error here: the loop tries once more and then meets the deadline
            // check. That check also keeps end - now above zero.
            if (::poll(&p, 1, static_cast<int>(end - now)) < 0 && errno != EINTR) return false;
        }
        return true;
    }

    bool knocked() override {
        pollfd p{fd_, POLLIN, 0};
        // A zero timeout makes this return at once. Further bytes and a hang-up both count, and
        // nothing is read.
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }

    // The request line without its line feed; empty when too long, cut off or late. Bytes after
    // the line feed stay in the socket, so that knocked() sees them.
    std::string read_line(size_t max, int timeout_ms) {
        std::string got;
        const uint64_t end = now_ms() + static_cast<uint64_t>(timeout_ms);
        char buf[1024];
        for (;;) {
            const uint64_t now = now_ms();
            if (now >= end) return {};
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(end - now));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return {};
            // One byte beyond max leaves room for the line feed: with max 10 and 4 bytes held, up
            // to 7 are looked at. got never exceeds max here, so at least one is asked for.
            const size_t want = std::min(sizeof buf, max + 1 - got.size());
            // Peeking shows where the line ends before anything is taken: for "hi\nrest" 7 bytes
            // are seen, but the next recv takes only 3.
            const ssize_t n = ::recv(fd_, buf, want, MSG_PEEK);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return {};
            const void* lf = std::memchr(buf, '\n', static_cast<size_t>(n));
            const size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf) + 1
                                   : static_cast<size_t>(n);
            if (::recv(fd_, buf, take, 0) != static_cast<ssize_t>(take)) return {};
            got.append(buf, lf ? take - 1 : take);
            if (lf) return got;
            // Here max + 1 bytes have come without a line feed, so the line is too long.
            if (got.size() > max) return {};
        }
    }

  private:
    int fd_;
    int write_timeout_ms_;
};

class UnixLineServer final : public LineServer {
  public:
    explicit UnixLineServer(LineServerConfig config) : config_(std::move(config)) {}

    ~UnixLineServer() override {
        ::shutdown(listen_fd_, SHUT_RDWR);
        // The shutdown makes the blocked accept4 fail, which ends the thread. The descriptor is
        // closed only after the join, since its number could otherwise be reused while the thread
        // still accepts on it.
        if (accepter_.joinable()) accepter_.join();
        ::close(listen_fd_);
        std::unique_lock hold(mu_);
        // No new places can be taken by now. This waits for running serve calls, so a serve
        // function must not destroy the server: it would wait for itself.
        idle_.wait(hold, [this] { return active_ == 0; });
        struct stat st {};
        // The file is removed only if it is still the one bound here; another server may have put
        // its own socket at the same path.
        if (::lstat(config_.path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
            ::unlink(config_.path.c_str());
        }
    }
    UnixLineServer(const UnixLineServer&) = delete;
    UnixLineServer& operator=(const UnixLineServer&) = delete;

    bool listen(std::string* error) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Equality is refused too, because the terminating zero needs a byte.
        if (config_.path.size() >= sizeof addr.sun_path) return fail(error, "the path is too long");
        std::memcpy(addr.sun_path, config_.path.c_str(), config_.path.size() + 1);
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) return fail(error, std::strerror(errno));
        ::unlink(config_.path.c_str());
        // The socket's folder is the caller's to keep private: between the bind and the chmod
        // the file has the process's default mode.
        const int bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        struct stat st {};
        // The mode is narrowed before ::listen, and until then connection attempts are refused, so
        // nobody gets in under the default mode.
        if (bound != 0 || ::chmod(config_.path.c_str(), 0600) != 0 ||
            ::lstat(config_.path.c_str(), &st) != 0 || ::listen(listen_fd_, 16) != 0) {
            // Saved before the close, which may change errno.
            const std::string why = std::strerror(errno);
            ::close(listen_fd_);
            listen_fd_ = -1;
            return fail(error, why);
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        accepter_ = std::thread([this] { accept_loop(); });
        return true;
    }

  private:
    static bool fail(std::string* error, std::string why) {
        if (error) *error = std::move(why);
        return false;
    }

    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // A signal, or a client that gave up while queued, concerns one call only and must
                // not end the server.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down, or the socket failed
            }
            // At the limit a connection is closed without an answer instead of being kept waiting.
            if (!take_place()) {
                ::close(fd);
                continue;
            }
            if (config_.admit && !config_.admit(fd)) {
                ::close(fd);
                leave();
                continue;
            }
            try {
                // serve() closes the descriptor when its Connection goes out of scope. leave()
                // comes last, and nothing may touch the server after it.
                std::thread([this, fd] {
                    serve(fd);
                    leave();
                }).detach();
            } catch (const std::system_error&) {
                ::close(fd);
                leave();
            }
        }
    }

    bool take_place() {
        std::lock_guard hold(mu_);
        if (active_ >= config_.max_connections) return false;
        ++active_;
        return true;
    }

    // Notifies under the lock: once it is released the destructor may have run.
    void leave() {
        std::lock_guard hold(mu_);
        if (--active_ == 0) idle_.notify_all();
    }

    void serve(int fd) {
        Connection conn(fd, config_.write_timeout_ms);
        const std::string line = conn.read_line(config_.max_line, config_.read_timeout_ms);
        // An empty line looks the same as a failed read, so both just close the connection.
        if (!line.empty() && config_.serve) config_.serve(line, conn);
    }

    LineServerConfig config_;
    int listen_fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::thread accepter_;
    std::mutex mu_;
    std::condition_variable idle_;
    size_t active_ = 0;
};

}  // namespace

std::unique_ptr<LineServer> LineServer::start(LineServerConfig config, std::string* error) {
    auto server = std::make_unique<UnixLineServer>(std::move(config));
    // A failed listen has started no thread, so destroying the server here has nothing to wait
    // for.
    if (!server->listen(error)) return nullptr;
    return server;
}

}  // namespace platform
