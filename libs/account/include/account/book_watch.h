#pragma once
// The book watch task: passes over the account's event stream, repeated with back-off for as long
// as its identity generation lives, each event handed on as the interface event it stands for.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/client.h"

namespace account {

struct BookWatchHooks {
    // The client as the account commands take it now; null when there is none (none built, or a
    // temporary identity present): the task then stops.
    std::function<std::shared_ptr<Client>()> client;
    // Hands one interface event ("book-changed", ...) with its payload to the interface.
    std::function<void(std::string_view name, const nlohmann::json& payload)> emit;
    // Sleeps the back-off, in seconds.
    std::function<void(uint64_t seconds)> sleep;
};

// Runs until the generation ends ("unauthorized"), the device waits for approval
// ("device-pending") or no client is left; then ends the watch of generation. Back-off after
// failed passes: 1, 2, 4, 8, 16, 30, 30, ... seconds; only a stream the service ended cleanly
// resets it.
void run_book_watch(const BookWatchHooks& hooks, uint64_t generation);

}  // namespace account
