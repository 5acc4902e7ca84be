#pragma once
// The host status object ("engine-host"), this computer's rights, the rights lists of sessions
// and the owner binding's JSON form.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine {

// Whether this computer lets the application capture the screen and post input.
struct Permissions {
    bool screen_recording = false;
    bool accessibility = false;
    bool operator==(const Permissions&) const = default;
};

struct HostStatus {
    std::optional<std::string> assistance_id;  // only on a host that serves remote help
    std::string address;
    std::string address_mode;                       // "rotating" or "fixed"
    std::optional<std::string> address_rotates_at;  // only with "rotating"
    bool online = false;
    std::string incoming_mode;  // "unattended" or "on-request"
    bool accept_requests = false;
    bool allow_agents = false;
    Permissions permissions;
    std::optional<nlohmann::json> session;
    std::optional<std::string> host_key;
    std::optional<std::string> permanent_id;
};

// This computer's binding to its owner, as the address book keeps it.
struct OwnHostBinding {
    std::string account_id;
    std::string host_key;
    std::string secret;
    std::string name;
    std::string platform;
    std::optional<std::string> incoming_mode;
    std::optional<nlohmann::json> access_facts;

    OwnHostBinding() = default;
    OwnHostBinding(const OwnHostBinding&) = default;
    OwnHostBinding(OwnHostBinding&&) = default;
    OwnHostBinding& operator=(const OwnHostBinding&) = default;
    OwnHostBinding& operator=(OwnHostBinding&&) = default;
    ~OwnHostBinding();  // wipes the secret
};

// "region" and "rtt_ms" are always null.
nlohmann::json to_json(const HostStatus& status);
nlohmann::json to_json(const Permissions& permissions);
nlohmann::json to_json(const OwnHostBinding& binding);
std::string to_text(const HostStatus& status);
std::string to_text(const Permissions& permissions);
std::string to_text(const OwnHostBinding& binding);

// The rights a session may hold, in this order.
std::vector<std::string> default_host_permissions();
// "clipboard" and "files" go together: the first of them found brings in the missing other(s), at
// the end; nothing is removed or reordered.
std::vector<std::string> host_permissions(std::vector<std::string> rights);

// Asks this computer, now.
Permissions own_permissions();

}  // namespace engine
