// The host's queue of pending requests.
#include "engine/incoming/queue.h"

#include <algorithm>

namespace engine::incoming {

// Keeps the pending requests sorted by engine id and rewrites the length in every queued object
// after a successful add or a remove. A request copied out earlier therefore keeps the old
// queue_size.
bool Queue::add(Pending pending) {
    if (items_.size() >= kMaxQueued) return false;
    items_.push_back(std::move(pending));
    // Stable, so requests with equal ids stay in arrival order.
    std::ranges::stable_sort(items_, {}, &Pending::native_id);
    count();
    return true;
}

bool Queue::remove(uint64_t native_id) {
    const auto gone =
        std::erase_if(items_, [&](const Pending& p) { return p.native_id == native_id; });
    count();
    return gone != 0;
}

std::vector<Pending> Queue::take_all() {
    std::vector<Pending> all;
    all.swap(items_);
    return all;
}

void Queue::count() {
    for (auto& p : items_) p.request["queue_size"] = items_.size();
}

}  // namespace engine::incoming
