// The service's event streams: opening within the limits, publishing, and the bounded queues.
#include "event_hub.h"

namespace acctsvc {

// A timeout returns neither a block nor the ended flag, so the caller can tell it from an end.
// Once the stream has ended, blocks still queued are not delivered.
EventStream::Next EventStream::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return ended_ || !queue_.empty(); });
    if (ended_) return {std::nullopt, true};
    if (queue_.empty()) return {};
    Next out{std::move(queue_.front()), false};
    queue_.pop_front();
    return out;
}

EventStream::~EventStream() {
    hub_.forget(this);
}

std::shared_ptr<EventStream> EventHub::open(const std::string& account) {
    std::lock_guard lock(mutex_);
    // An ended stream counts towards both limits until its last holder lets go, since only the
    // destructor removes it.
    if (streams_.size() >= limits_.total || streams_.count(account) >= limits_.per_account)
        return nullptr;
    std::shared_ptr<EventStream> stream(new EventStream(*this, account));
    // The map holds a plain pointer, so the hub does not keep the stream alive.
    streams_.emplace(account, stream.get());
    return stream;
}

void EventHub::publish(const std::string& account, const std::string& block) {
    // The hub's lock is taken before a stream's, here and in both close functions. Holding it also
    // keeps the plain pointers valid, because a stream being destroyed waits for it in forget.
    std::lock_guard lock(mutex_);
    const auto [begin, end] = streams_.equal_range(account);
    for (auto it = begin; it != end; ++it) {
        EventStream& s = *it->second;
        std::lock_guard stream_lock(s.mutex_);
        // With a limit of 3 and 3 blocks waiting, the fourth ends the stream and is itself
        // dropped.
        if (s.queue_.size() >= limits_.queue) {
            s.ended_ = true;  // behind by a whole queue: the client reloads after reconnecting
            s.queue_.clear();
        } else if (!s.ended_) {
            s.queue_.push_back(block);
        }
        s.ready_.notify_all();
    }
}

void EventHub::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& [account, stream] : streams_) {
        std::lock_guard stream_lock(stream->mutex_);
        stream->ended_ = true;
        stream->ready_.notify_all();
    }
}

void EventHub::close(const std::string& account) {
    std::lock_guard lock(mutex_);
    const auto [begin, end] = streams_.equal_range(account);
    for (auto it = begin; it != end; ++it) {
        std::lock_guard stream_lock(it->second->mutex_);
        it->second->ended_ = true;
        it->second->ready_.notify_all();
    }
}

void EventHub::forget(EventStream* stream) {
    std::lock_guard lock(mutex_);
    const auto [begin, end] = streams_.equal_range(stream->account_);
    for (auto it = begin; it != end; ++it) {
        // An account may have several streams, so the entry is found by pointer, not by key alone.
        if (it->second == stream) {
            streams_.erase(it);
            return;
        }
    }
}

std::string event_block(const std::string& name, const std::string& data) {
    // The blank line ends the event. Nothing is escaped, so name and data must hold no line
    // breaks.
    return "event: " + name + "\ndata: " + data + "\n\n";
}

}  // namespace acctsvc
