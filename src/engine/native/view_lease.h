#pragma once
// The live-session mark of a view opened to a computer of the address book: its release when a
// connect fails after the first hold, and the renewal that keeps it while the view is open.
#include <memory>
#include <optional>
#include <string>

#include "account/client.h"
#include "account/live.h"

namespace engine {

class Engine;

// Releases the computer's mark, logging a failure; nothing without a computer.
void live_release(account::Client& client, const std::optional<std::string>& computer,
                  const std::string& lease);

// Starts the renewal of a held mark on a thread of its own: renewed every 10 s and at once on
// an agent change, released when the signals stop, ended silently when the identity changes.
void keep_lease(Engine& engine, std::shared_ptr<account::Client> client, std::string computer,
                std::string lease, std::shared_ptr<account::live::SessionSignals> signals);

}  // namespace engine
