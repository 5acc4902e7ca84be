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

namespace engine {

class Engine;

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

    std::shared_ptr<account::Client> client() const {
        return account_client ? account_client() : nullptr;
    }
};

// The services' keychain, else the system's.
account::keychain::SecretAccess& keychain_of(const Services* services);

// The application as the host side reaches it: its handle, the engine state and the services.
struct Binding {
    shell::AppHandle& app;
    Engine& engine;
    std::shared_ptr<const Services> services;
};

}  // namespace engine
