#pragma once
// What the host side reaches beyond its own records: the signed-in account client, the keychain
// and the async task runtime. Set up once by the application and kept for the life of the
// process, since the records of a stopped host still refer to it.
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "account/client.h"
#include "account/keychain.h"
#include "app/shell/app_handle.h"
#include "base/timer.h"

namespace engine {

class Engine;
struct McpState;

inline constexpr std::string_view kPasswordItem = "host-unattended-password";

struct Services {
    // The account client of the account state, or null while none is ready (nobody signed in,
    // storage not opened, a temporary identity in force).
    std::function<std::shared_ptr<account::Client>()> account_client;
    // The keychain that holds the unattended password.
    std::shared_ptr<account::keychain::SecretAccess> keychain;
    // Runs the key fetch and the abuse report; both block, so a pool of threads.
    boost::asio::any_io_executor runtime;
    // The application's identifier: an identifier ending in ".agent" fixes addresses by default.
    std::string app_id = "app.halvane.desktop";
    // What the views time: their progress stamps, statistics ticks, renewals and waits. Null:
    // the system's clock.
    const base::Timer* timer = nullptr;
    // The agent server's state; null while the program runs none.
    std::shared_ptr<McpState> mcp;
    // The returning viewer's retry (view id, retry count), run on the runtime; empty: none.
    std::function<void(std::string, uint8_t)> retry_pair;

    std::shared_ptr<account::Client> client() const {
        return account_client ? account_client() : nullptr;
    }
};

// The services' timer, else the system's.
const base::Timer& timer_of(const Services* services);

// Waits until the timer's clock has moved on by us.
void pause_for(const base::Timer& timer, uint64_t us);

// The services' keychain, else the system's.
account::keychain::SecretAccess& keychain_of(const Services* services);

// The application as the host side reaches it: its handle, the engine state and the services.
struct Binding {
    shell::AppHandle& app;
    Engine& engine;
    std::shared_ptr<const Services> services;
};

}  // namespace engine
