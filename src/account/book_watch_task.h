#pragma once
// The book watch task over the application's account state: the client is taken from the state on
// every pass, so a sign-out or a temporary identity ends the task.
#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/state.h"

namespace account {

// Hands one interface event ("book-changed", "devices-changed", "live-changed") with its payload to
// every window (the tool prints it).
using WatchEmit = std::function<void(std::string_view name, const nlohmann::json& payload)>;

// Runs the watch of `generation` on a task of its own until that generation ends. The account
// state must outlive the task: the application's lives as long as the process.
void book_watch(Account& account, uint64_t generation, WatchEmit emit);

}  // namespace account
