#pragma once
// The records of sign-up, password reset, the authenticator (set-up, confirmation, disabling) and
// account deletion: request bodies written in their declared member order, replies read strictly
// (every listed member required and of its type, others ignored; none when unreadable), and the
// forms handed to the interface.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace account {

// Overwrites the text of a member that carried a secret (a code, a proof), when there is one.
void wipe_member(nlohmann::ordered_json& body, const char* name);

namespace signup {

struct Consents {
    bool terms = false;
    bool personal_data = false;
};

nlohmann::ordered_json start_body(const std::string& email, const std::string& lang,
                                  const Consents& consents,
                                  std::span<const uint8_t> registration_request);
// {"pending", "registration_record"}: sign-up step 2 and reset step 3.
nlohmann::ordered_json record_body(const std::string& pending,
                                   std::span<const uint8_t> registration_record);
// {"pending", "code"}.
nlohmann::ordered_json with_code_body(const std::string& pending, const std::string& code);
// {"pending"}.
nlohmann::ordered_json ref_body(const std::string& pending);
// {"pending", "device", "skip_totp": true only when skipping}.
nlohmann::ordered_json finish_body(const std::string& pending, const nlohmann::ordered_json& device,
                                   bool skip_totp);

struct Started {
    std::string pending;
    std::vector<uint8_t> registration_response;
};
std::optional<Started> read_started(const nlohmann::json& value);

struct SignupVerification {
    std::string totp_secret;
    std::string otpauth_uri;
    bool can_skip_totp = false;  // false when absent
};
std::optional<SignupVerification> read_verification(const nlohmann::json& value);
// {"secret", "uri", "canSkipTotp"}.
nlohmann::ordered_json to_json(const SignupVerification& verification);

// {"backup_codes": [text...]}: the list, or none.
std::optional<std::vector<std::string>> read_backup(const nlohmann::json& value);

}  // namespace signup

namespace reset {

nlohmann::ordered_json start_body(const std::string& email);
nlohmann::ordered_json verify_body(const std::string& pending, const std::string& code,
                                   std::span<const uint8_t> registration_request);
// {"pending"}.
std::optional<std::string> read_started(const nlohmann::json& value);
// {"registration_response"}.
std::optional<std::vector<uint8_t>> read_verified(const nlohmann::json& value);

}  // namespace reset

namespace mfa {

// {"ke1"}: the first request of set-up, disabling and deletion.
nlohmann::ordered_json start_body(std::span<const uint8_t> ke1);
// {"pending", "ke3", "code"}.
nlohmann::ordered_json confirm_body(const std::string& pending, std::span<const uint8_t> ke3,
                                    const std::string& code);
// {"pending", "ke3", and "code" or "backup_code" when a code was given}: the second request of
// disabling and deletion.
nlohmann::ordered_json finish_body(const std::string& pending, std::span<const uint8_t> ke3,
                                   const std::string& code, bool backup);

struct SetupStarted {
    std::string pending;
    std::vector<uint8_t> ke2;
    std::string totp_secret;
    std::string otpauth_uri;
};
std::optional<SetupStarted> read_setup_started(const nlohmann::json& value);

// The first reply of disabling and deletion.
struct Started {
    std::string pending;
    std::vector<uint8_t> ke2;
};
std::optional<Started> read_started(const nlohmann::json& value);

// What the interface shows for enrolment.
struct Setup {
    std::string pending;
    std::string secret;
    std::string uri;
};
// {"pending", "secret", "uri"}.
nlohmann::ordered_json to_json(const Setup& setup);

}  // namespace mfa

}  // namespace account
