#pragma once
// The host's queue of pending requests: at most four, in the order of the engine's ids, each
// request object carrying the queue's length. The head is the only request that can be shown
// or answered.
#include <cstdint>
#include <vector>

#include "engine/incoming/pending.h"

namespace engine::incoming {

class Queue {
  public:
    // False (and nothing changes) when four are queued already.
    bool add(Pending pending);
    // Removes every request with this id; whether one went.
    bool remove(uint64_t native_id);
    // Empties the queue, in queue order.
    std::vector<Pending> take_all();

    const Pending* head() const { return items_.empty() ? nullptr : &items_.front(); }
    Pending* head() { return items_.empty() ? nullptr : &items_.front(); }
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    std::vector<Pending>& items() { return items_; }
    const std::vector<Pending>& items() const { return items_; }

  private:
    void count();
    std::vector<Pending> items_;
};

}  // namespace engine::incoming
