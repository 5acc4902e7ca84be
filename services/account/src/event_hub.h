#pragma once
// The account service's change events on their way to the open event streams: each stream
// belongs to one account and has a bounded queue of blocks in the Server-Sent Events format. A
// stream whose reader falls behind by more than its queue is ended; its client reconnects and
// reloads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace acctsvc {

class EventHub;

// One open stream. Its driver takes blocks with next() until it answers ended.
class EventStream {
  public:
    struct Next {
        std::optional<std::string> block;  // none when the wait timed out
        bool ended = false;                // the hub dropped the stream (overflow or close)
    };
    // Waits at most timeout for a block.
    Next next(std::chrono::milliseconds timeout);
    ~EventStream();

  private:
    friend class EventHub;
    EventStream(EventHub& hub, std::string account) : hub_(hub), account_(std::move(account)) {}

    EventHub& hub_;
    std::string account_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool ended_ = false;
};

class EventHub {
  public:
    struct Limits {
        size_t per_account = 5;
        size_t total = 64;
        size_t queue = 32;  // blocks waiting in one stream
    };
    explicit EventHub(Limits limits) : limits_(limits) {}

    // None when the account or the service has as many streams as it may.
    std::shared_ptr<EventStream> open(const std::string& account);
    // Queues the block on every stream of the account.
    void publish(const std::string& account, const std::string& block);
    // Ends every stream (the service stops), or those of one account (it is deleted).
    void close_all();
    void close(const std::string& account);
    const Limits& limits() const { return limits_; }

  private:
    friend class EventStream;
    void forget(EventStream* stream);

    Limits limits_;
    std::mutex mutex_;
    std::multimap<std::string, EventStream*> streams_;
};

// "event: NAME\ndata: DATA\n\n".
std::string event_block(const std::string& name, const std::string& data);

}  // namespace acctsvc
