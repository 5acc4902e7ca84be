#pragma once
// The records of the sign-in state that travel between the service, the client and the
// interface: the signed-in user and the token set of every sign-in and refresh.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace account {

struct Me {
    std::string id;
    std::string email;
    std::string name;
    std::string initials;
    std::string address_book;  // passed through as received
    bool totp_enabled = true;
    bool can_disable_totp = false;

    bool operator==(const Me&) const = default;
};

// The seven members in their fixed order.
nlohmann::ordered_json to_json(const Me& me);
// Strict: the five text members are required, the two flags optional; other members are ignored.
std::optional<Me> read_me(const nlohmann::json& value);

// Secrets inside are wiped when it goes. Move-only.
struct Tokens {
    std::string access_token;
    std::string refresh_token;
    uint64_t expires_in = 0;
    Me me;
    std::optional<nlohmann::json> qr_book;  // the object as received; read by the QR sign-in

    Tokens() = default;
    Tokens(Tokens&&) = default;
    Tokens& operator=(Tokens&&) = default;
    Tokens(const Tokens&) = delete;
    Tokens& operator=(const Tokens&) = delete;
    ~Tokens();
};

std::optional<Tokens> read_tokens(const nlohmann::json& value);

}  // namespace account
