// The password sign-in's records.
#include "account/sign_in.h"

#include "account/b64_field.h"
#include "json_fields.h"

namespace account::sign_in {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json start_body(const std::string& email, std::span<const uint8_t> ke1) {
    ordered_json body;
    body["email"] = email;
    body["ke1"] = api::b64(ke1);
    return body;
}

std::optional<Started> read_started(const json& value) {
    Started out;
    if (!value.is_object() || !detail::read_text(value, "login", out.login) ||
        !detail::read_bytes(value, "ke2", out.ke2))
        return std::nullopt;
    return out;
}

ordered_json finish_body(const std::string& login, std::span<const uint8_t> ke3) {
    ordered_json body;
    body["login"] = login;
    body["ke3"] = api::b64(ke3);
    return body;
}

std::optional<SignIn> read_sign_in(const json& value) {
    SignIn out;
    if (!value.is_object() || !detail::read_text(value, "challenge", out.challenge))
        return std::nullopt;
    const char* name = value.contains("totpRequired") ? "totpRequired" : "totp_required";
    if (!detail::read_flag(value, name, out.totp_required)) return std::nullopt;
    return out;
}

ordered_json to_json(const SignIn& sign_in) {
    ordered_json out;
    out["challenge"] = sign_in.challenge;
    out["totpRequired"] = sign_in.totp_required;
    return out;
}

ordered_json verify_body(const std::string& challenge, const std::string& code, bool backup,
                         const ordered_json& device) {
    ordered_json body;
    body["challenge"] = challenge;
    body[backup ? "backup_code" : "code"] = code;
    body["device"] = device;
    return body;
}

}  // namespace account::sign_in
