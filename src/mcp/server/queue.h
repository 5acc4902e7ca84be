#pragma once
// A connection's writer queue: an unbounded first-in-first-out queue of lines with any number of
// sending sides and one receiving side, for Boost.Asio coroutines. Sending never waits; the
// receiver learns the end when the queue is empty and every sending side is gone. Thread-safe.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace mcp::server {

namespace detail {
struct LineQueue;
}

// One sending side. Copying makes another; an empty Sender (default, moved-from or reset) sends
// nothing.
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& other);
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept;
    ~Sender() { reset(); }

    // Queues one line; dropped without notice once the receiver has gone.
    void send(std::string line) const;
    // Gives up this sending side.
    void reset();

  private:
    friend std::pair<Sender, class Receiver> make_queue();
    explicit Sender(std::shared_ptr<detail::LineQueue> q) : q_(std::move(q)) {}
    std::shared_ptr<detail::LineQueue> q_;
};

class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver();  // later lines are dropped

    // The next line, waiting for one; nothing when the queue is empty and no sending side is left.
    // One wait at a time.
    boost::asio::awaitable<std::optional<std::string>> next();

  private:
    friend std::pair<Sender, Receiver> make_queue();
    explicit Receiver(std::shared_ptr<detail::LineQueue> q) : q_(std::move(q)) {}
    std::shared_ptr<detail::LineQueue> q_;
};

// A new queue with its first sending side.
std::pair<Sender, Receiver> make_queue();

}  // namespace mcp::server
