#pragma once
// The updates state: the offer of the last successful check and the last verified download, each
// behind its own lock, taken only to swap, copy or take. Registered second, after the account
// state; nothing of it is written to disk.
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/updates/offer.h"

namespace app {

struct Updates {
    std::mutex pending_mutex;
    std::optional<updates::Offer> pending;
    std::mutex ready_mutex;
    std::optional<std::pair<updates::Offer, std::vector<uint8_t>>> ready;
};

}  // namespace app
