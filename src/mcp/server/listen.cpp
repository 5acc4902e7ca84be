/*
 * Binds the agent socket and runs one accept loop that checks each peer and starts a separate
 * serving task for it. Setup is synchronous, with plain system calls, and the descriptor passes to
 * the acceptor only at the end. From then on the loop and the Server share one Listener: the loop
 * runs on its strand, and the Server asks it to stop by posting there. The loop holds its own
 * reference, so the state outlives a discarded Server until the loop has ended.
 */
#include "mcp/server/listen.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/names.h"
#include "mcp/peer/linux.h"
#include "mcp/server/serve.h"

namespace mcp::server {

namespace asio = boost::asio;

namespace detail {

// The listener task's state. `stopped` and the acceptor are touched on the strand only.
struct Listener {
    Listener(const asio::any_io_executor& ex, std::string p, std::string v,
             std::shared_ptr<Handler> h)
        : pool(ex),
          strand(asio::make_strand(ex)),
          acceptor(strand),
          path(std::move(p)),
          version(std::move(v)),
          handler(std::move(h)) {}

    // Connections and their tasks run here, outside the strand, so a busy connection does not hold
    // up accepting.
    asio::any_io_executor pool;
    asio::strand<asio::any_io_executor> strand;
    asio::local::stream_protocol::acceptor acceptor;
    std::string path;
    // Device and inode together identify the file, since another server may later bind the same
    // path. Both are set before the accept loop starts and do not change afterwards.
    dev_t dev = 0;  // the socket file this listener bound
    ino_t ino = 0;
    std::string version;
    std::shared_ptr<Handler> handler;
    bool stopped = false;
};

}  // namespace detail

namespace {

using detail::Listener;

// Only the file this listener bound: a stopped listener that ends late must not take away the
// socket of a server started after it at the same path.
void remove_if_ours(const Listener& l) {
    // lstat does not follow a symbolic link, so a link put at the path is not mistaken for the
    // socket it points to.
    struct stat st {};
    if (::lstat(l.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == l.dev &&
        st.st_ino == l.ino) {
        (void)::unlink(l.path.c_str());
    }
}

asio::awaitable<void> accept_loop(std::shared_ptr<Listener> l) {
    while (!l->stopped) {
        boost::system::error_code ec;
        Socket socket = co_await l->acceptor.async_accept(
            l->pool, asio::redirect_error(asio::use_awaitable, ec));
        // Tested before the error, because stopping cancels the accept and that arrives here as an
        // error. A connection accepted just as the stop came is closed when its socket goes out of
        // scope.
        if (l->stopped) break;
        if (ec) {
            // Out of descriptors, the connection stays queued: retrying at once would spin.
            asio::steady_timer pause(l->pool, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // Children the application starts must not hold bridge connections open.
        (void)::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        auto facts = unix_peer(socket.native_handle(), peer::platform::boot_ticks_now());
        // A refused connection closes here without a line.
        if (!facts) continue;
        asio::co_spawn(l->pool, serve(std::move(socket), std::move(*facts), l->handler, l->version),
                       asio::detached);
    }
    remove_if_ours(*l);
    boost::system::error_code ignored;
    l->acceptor.close(ignored);
}

// Call it directly after the failing call: later system calls, close included, may overwrite
// errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::optional<PeerFacts> unix_peer(int socket_fd, uint64_t accepted_at) {
    peer::Cred cred;
    // A true value from cred_of means failure. A peer under another user id is refused before its
    // process is looked at.
    if (peer::cred_of(socket_fd, cred) || cred.uid != ::getuid()) return std::nullopt;
    peer::Found found = peer::walk("/proc", cred.pid, accepted_at);
    if (found.error || found.facts.path.empty()) return std::nullopt;
    return std::move(found.facts);
}

std::optional<Server> Server::listen(const asio::any_io_executor& executor, const std::string& path,
                                     std::string version, std::shared_ptr<Handler> handler,
                                     std::error_code& error) {
    error.clear();
    (void)::unlink(path.c_str());
    // Zeroed, so the path copied in below stays NUL-terminated without writing the terminator.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equality is refused too, to leave room for the NUL: with Linux's 108-byte sun_path, the
    // longest path accepted is 107 bytes.
    if (path.size() >= sizeof addr.sun_path) {
        error = std::make_error_code(std::errc::filename_too_long);
        return std::nullopt;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = last_error();
        return std::nullopt;
    }
    struct stat st {};
    // Not listening before the mode is set, so nobody can connect through a wider mode.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        error = last_error();
        ::close(fd);
        return std::nullopt;
    }
    auto l = std::make_shared<Listener>(executor, path, std::move(version), std::move(handler));
    l->dev = st.st_dev;
    l->ino = st.st_ino;
    boost::system::error_code ec;
    // Once this succeeds the acceptor owns the descriptor and closes it; on failure it is still
    // ours and is closed by hand below.
    l->acceptor.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
        error = {ec.value(), std::generic_category()};
        ::close(fd);
        return std::nullopt;
    }
    asio::co_spawn(l->strand, accept_loop(l), asio::detached);
    return Server(path, std::move(l));
}

std::optional<Server> Server::listen(const asio::any_io_executor& executor, std::string version,
                                     std::shared_ptr<Handler> handler, std::error_code& error) {
    const auto path = names::address();
    if (!path) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    return listen(executor, *path, std::move(version), std::move(handler), error);
}

Server::Server(std::string path, std::shared_ptr<detail::Listener> listener)
    : path_(std::move(path)), listener_(std::move(listener)) {}

// The listener held so far is told to stop before it is replaced. Its socket file goes when its
// accept loop ends, unless a newer server has bound the path by then.
Server& Server::operator=(Server&& other) noexcept {
    if (this != &other) {
        signal_stop();
        path_ = std::move(other.path_);
        listener_ = std::move(other.listener_);
    }
    return *this;
}

Server::~Server() {
    signal_stop();
}

// Taking the pointer out makes a second call do nothing. The flag and the cancel are posted
// because the acceptor may only be used on the strand. The cancel wakes a waiting accept; a loop
// in its 100 ms pause sees the flag when the pause is over.
void Server::signal_stop() {
    if (!listener_) return;
    auto l = std::move(listener_);
    asio::post(l->strand, [l] {
        l->stopped = true;
        boost::system::error_code ignored;
        l->acceptor.cancel(ignored);
    });
}

void Server::stop() {
    if (!listener_) return;
    // Copied first, as signal_stop empties the member. The file is then removed here rather than
    // left to the loop, so the path is gone on return even if the executor has not yet run the
    // posted stop.
    const auto l = listener_;
    signal_stop();
    remove_if_ours(*l);
}

}  // namespace mcp::server
