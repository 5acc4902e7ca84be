#include "mcp/server/serve.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mcp/lines.h"
#include "mcp/server/queue.h"
#include "mcp/utf8.h"

namespace mcp::server {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using sessions::CancelFlag;

std::atomic<uint64_t> CONN{1};

// The cancel flags of the calls in flight, by call id; the lock is held for one step only. A peer
// may reuse an id while a call runs: a cancel reaches every call with it, and each call removes
// only its own flag.
class InFlight {
  public:
    void put(uint64_t id, CancelFlag flag) {
        std::lock_guard lock(mu_);
        flags_.emplace(id, std::move(flag));
    }
    void cancel(uint64_t id) {
        std::lock_guard lock(mu_);
        const auto [first, last] = flags_.equal_range(id);
        for (auto it = first; it != last; ++it) it->second->exchange(true);
    }
    void remove(uint64_t id, const CancelFlag& flag) {
        std::lock_guard lock(mu_);
        const auto [first, last] = flags_.equal_range(id);
        for (auto it = first; it != last; ++it) {
            if (it->second == flag) {
                flags_.erase(it);
                return;
            }
        }
    }

  private:
    std::mutex mu_;
    std::multimap<uint64_t, CancelFlag> flags_;
};

// What the reading side of one connection works with.
struct Conn {
    uint64_t number;
    PeerFacts facts;
    std::shared_ptr<Handler> handler;
    Sender out;
    std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();
};

asio::awaitable<void> write_lines(Receiver in, Socket out) {
    for (;;) {
        std::optional<std::string> line = co_await in.next();
        if (!line) co_return;
        line->push_back('\n');
        boost::system::error_code ec;
        co_await asio::async_write(out, asio::buffer(*line),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;  // later lines are dropped: the receiver goes with this frame
    }
}

sessions::Progress reporter(json token, Sender out) {
    return [token = std::move(token), out = std::move(out)](
               uint64_t done, std::optional<uint64_t> total, std::string_view message) {
        out.send(wire::write(wire::ProgressLine{token, done, total, std::string(message)}));
    };
}

asio::awaitable<void> run_call(std::shared_ptr<Handler> handler, sessions::Caller caller,
                               wire::CallLine line, CancelFlag flag,
                               std::shared_ptr<InFlight> in_flight, Sender out,
                               sessions::Progress progress) {
    json result = co_await handler->call(std::move(caller), std::move(line.call),
                                         std::move(line.args), flag, std::move(progress));
    in_flight->remove(line.id, flag);
    out.send(wire::write(wire::ResultLine{line.id, std::move(result)}));
}

void start_call(Conn& c, wire::CallLine line, const asio::any_io_executor& ex) {
    sessions::Progress progress;
    if (line.progress) progress = reporter(*line.progress, c.out);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    c.in_flight->put(line.id, flag);
    sessions::Caller caller = caller_of(line.client, c.facts, c.number);
    asio::co_spawn(ex,
                   run_call(c.handler, std::move(caller), std::move(line), std::move(flag),
                            c.in_flight, c.out, std::move(progress)),
                   asio::detached);
}

void on_line(Conn& c, std::string_view text, const asio::any_io_executor& ex) {
    wire::BridgeLine got = wire::from_bridge(text);
    if (auto* call = std::get_if<wire::CallLine>(&got)) return start_call(c, std::move(*call), ex);
    if (const auto* cancel = std::get_if<wire::Cancel>(&got))
        return c.in_flight->cancel(cancel->id);
    c.out.send(std::string(wire::kNotACall));
}

// Until the end of the stream, a read error or a line that is not UTF-8.
asio::awaitable<void> read_lines(Socket& in, Conn& c) {
    const asio::any_io_executor ex = in.get_executor();
    std::array<char, 8192> buf;
    LineBuffer lines(true);
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = co_await in.async_read_some(
            asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::eof) break;
        if (ec) co_return;  // a partial line is dropped
        lines.append(std::string_view(buf.data(), n));
        while (auto line = lines.take()) {
            if (!valid_utf8(*line)) co_return;
            on_line(c, *line, ex);
        }
    }
    if (auto last = lines.rest(); last && valid_utf8(*last)) on_line(c, *last, ex);
}

}  // namespace

sessions::Caller caller_of(const wire::ClientLine& client, const PeerFacts& facts, uint64_t conn) {
    const bool cli = client.name == wire::kCliName;
    return {cli && facts.agent ? *facts.agent : client.name,
            client.version,
            facts.path,
            facts.cwd,
            conn,
            cli};
}

asio::awaitable<void> serve(Socket socket, PeerFacts facts, std::shared_ptr<Handler> handler,
                            std::string version) {
    // The writing half is a second descriptor of the same socket, owned by the writer task alone;
    // the connection closes when both are gone. Both halves are assigned descriptors, so each
    // leaves the reactor's epoll set explicitly when it closes, not when the last copy does.
    const asio::any_io_executor ex = socket.get_executor();
    boost::system::error_code ec;
    const int own = socket.release(ec);
    if (ec) co_return;
    Socket reading(ex);
    reading.assign(asio::local::stream_protocol(), own, ec);
    if (ec) {
        ::close(own);
        co_return;
    }
    const int dup = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) co_return;
    Socket writing(ex);
    writing.assign(asio::local::stream_protocol(), dup, ec);
    if (ec) {
        ::close(dup);
        co_return;
    }
    Conn c{CONN.fetch_add(1), std::move(facts), std::move(handler), Sender()};
    c.handler->conn_open(c.number);
    auto [out, in] = make_queue();
    // Queued before anything is read, so the hello is always the first line.
    out.send(wire::write(wire::Hello{1, std::move(version)}));
    c.out = std::move(out);
    asio::co_spawn(ex, write_lines(std::move(in), std::move(writing)), asio::detached);
    co_await read_lines(reading, c);
    c.handler->conn_closed(c.number);
    c.out.reset();
}

}  // namespace mcp::server
