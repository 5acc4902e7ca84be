#pragma once
// The records of the password sign-in: the login's two requests and their answers, and the
// second-factor request. Bodies are written in their declared member order; answers are read
// strictly (listed members required and of their type, others ignored; none when unreadable).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace account::sign_in {

// {"email", "ke1"}: the e-mail exactly as given.
nlohmann::ordered_json start_body(const std::string& email, std::span<const uint8_t> ke1);

// The answer to "/v1/auth/login": the login in progress and the service's KE2.
struct Started {
    std::string login;
    std::vector<uint8_t> ke2;
};
std::optional<Started> read_started(const nlohmann::json& value);

// {"login", "ke3"}; an empty KE3 when the login did not finish here (the service judges it).
nlohmann::ordered_json finish_body(const std::string& login, std::span<const uint8_t> ke3);

// The answer to "/v1/auth/login/finish".
struct SignIn {
    std::string challenge;
    bool totp_required = false;

    bool operator==(const SignIn&) const = default;
};
// "totpRequired", or "totp_required" from services that write it so; one of them is required.
std::optional<SignIn> read_sign_in(const nlohmann::json& value);
// {"challenge", "totpRequired"}: the form the interface reads.
nlohmann::ordered_json to_json(const SignIn& sign_in);

// {"challenge", "code" or "backup_code", "device"}: the code under one name only, sent as given
// (also when empty).
nlohmann::ordered_json verify_body(const std::string& challenge, const std::string& code,
                                   bool backup, const nlohmann::ordered_json& device);

}  // namespace account::sign_in
