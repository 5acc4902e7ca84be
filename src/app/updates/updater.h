#pragma once
// The three update steps over the updates state: check on a channel, download and verify, install
// and restart. Each is blocking and takes what it needs from Settings.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/updates.h"
#include "app/updates/transfer.h"
#include "engine/native/result.h"

namespace updates {

struct Settings {
    std::optional<std::string> base;    // the service's base URL
    std::optional<std::string> pubkey;  // base64 of the signer's public key file
    std::string data_dir;               // where "install-id" lives
    std::string version;                // the running version
    std::optional<std::string> root;    // the install layout's root, when the program runs in one
    bool program_folder_writable = false;
    Transfer transfer;
};

// The running program's settings: configuration, folders and layout (test builds: the switches
// ZENTRA_UPDATER_PUBKEY and ZENTRA_UPDATER_ROOT).
Settings current(const std::string& data_dir);

// JSON true (updates on), false, or "native-os-repository" (the program's folder is not the
// user's to write, so the system's packages update it).
nlohmann::json config(const Settings& s);

// The `Found` object, or null when nothing newer is offered; both replace the pending offer.
engine::Result<nlohmann::json> check(app::Updates& u, const Settings& s, const std::string& channel);
// Fetches and verifies the pending offer's archive into the ready slot.
engine::Result<nlohmann::json> download(app::Updates& u, const Settings& s,
                                        const std::function<void(Progress)>& on_progress);
// Takes the ready archive and puts it in place; the caller restarts on success.
std::optional<std::string> install(app::Updates& u, const Settings& s);

// Where the program is started from: ROOT/current/bin/brellix-desktop in a layout, else the
// running file.
std::string launch_path();

}  // namespace updates
