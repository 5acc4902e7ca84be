// The sign-up, reset, authenticator and deletion records: written in order, read strictly.
#include "account/signup.h"

#include "account/b64_field.h"
#include "account/secrets.h"
#include "json_fields.h"

namespace account {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

bool read_b64_member(const json& value, const char* name, std::vector<uint8_t>& out) {
    const auto it = value.find(name);
    if (it == value.end()) return false;
    auto bytes = api::read_b64(*it);
    if (!bytes) return false;
    out = std::move(*bytes);
    return true;
}

}  // namespace

void wipe_member(ordered_json& body, const char* name) {
    if (body.contains(name) && body[name].is_string()) wipe(body[name].get_ref<std::string&>());
}

namespace signup {

ordered_json start_body(const std::string& email, const std::string& lang, const Consents& consents,
                        std::span<const uint8_t> registration_request) {
    ordered_json out;
    out["email"] = email;
    out["lang"] = lang;
    out["consents"] = ordered_json::object();
    out["consents"]["terms"] = consents.terms;
    out["consents"]["personal_data"] = consents.personal_data;
    out["registration_request"] = api::b64(registration_request);
    return out;
}

ordered_json record_body(const std::string& pending, std::span<const uint8_t> registration_record) {
    ordered_json out;
    out["pending"] = pending;
    out["registration_record"] = api::b64(registration_record);
    return out;
}

ordered_json with_code_body(const std::string& pending, const std::string& code) {
    ordered_json out;
    out["pending"] = pending;
    out["code"] = code;
    return out;
}

ordered_json ref_body(const std::string& pending) {
    ordered_json out;
    out["pending"] = pending;
    return out;
}

ordered_json finish_body(const std::string& pending, const ordered_json& device, bool skip_totp) {
    ordered_json out;
    out["pending"] = pending;
    out["device"] = device;
    if (skip_totp) out["skip_totp"] = true;
    return out;
}

std::optional<Started> read_started(const json& value) {
    Started out;
    if (!value.is_object() || !detail::read_text(value, "pending", out.pending) ||
        !read_b64_member(value, "registration_response", out.registration_response)) {
        return std::nullopt;
    }
    return out;
}

std::optional<SignupVerification> read_verification(const json& value) {
    SignupVerification out;
    if (!value.is_object() || !detail::read_text(value, "totp_secret", out.totp_secret) ||
        !detail::read_text(value, "otpauth_uri", out.otpauth_uri)) {
        return std::nullopt;
    }
    if (value.contains("can_skip_totp") &&
        !detail::read_flag(value, "can_skip_totp", out.can_skip_totp))
        return std::nullopt;
    return out;
}

ordered_json to_json(const SignupVerification& v) {
    ordered_json out;
    out["secret"] = v.totp_secret;
    out["uri"] = v.otpauth_uri;
    out["canSkipTotp"] = v.can_skip_totp;
    return out;
}

std::optional<std::vector<std::string>> read_backup(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto list = value.find("backup_codes");
    if (list == value.end() || !list->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const json& code : *list) {
        if (!code.is_string()) return std::nullopt;
        out.push_back(code.get<std::string>());
    }
    return out;
}

}  // namespace signup

namespace reset {

ordered_json start_body(const std::string& email) {
    ordered_json out;
    out["email"] = email;
    return out;
}

ordered_json verify_body(const std::string& pending, const std::string& code,
                         std::span<const uint8_t> registration_request) {
    ordered_json out;
    out["pending"] = pending;
    out["code"] = code;
    out["registration_request"] = api::b64(registration_request);
    return out;
}

std::optional<std::string> read_started(const json& value) {
    std::string pending;
    if (!value.is_object() || !detail::read_text(value, "pending", pending)) return std::nullopt;
    return pending;
}

std::optional<std::vector<uint8_t>> read_verified(const json& value) {
    std::vector<uint8_t> response;
    if (!value.is_object() || !read_b64_member(value, "registration_response", response))
        return std::nullopt;
    return response;
}

}  // namespace reset

namespace mfa {

ordered_json start_body(std::span<const uint8_t> ke1) {
    ordered_json out;
    out["ke1"] = api::b64(ke1);
    return out;
}

ordered_json confirm_body(const std::string& pending, std::span<const uint8_t> ke3,
                          const std::string& code) {
    ordered_json out;
    out["pending"] = pending;
    out["ke3"] = api::b64(ke3);
    out["code"] = code;
    return out;
}

ordered_json finish_body(const std::string& pending, std::span<const uint8_t> ke3,
                         const std::string& code, bool backup) {
    ordered_json out;
    out["pending"] = pending;
    out["ke3"] = api::b64(ke3);
    if (!code.empty()) out[backup ? "backup_code" : "code"] = code;
    return out;
}

std::optional<SetupStarted> read_setup_started(const json& value) {
    SetupStarted out;
    if (!value.is_object() || !detail::read_text(value, "pending", out.pending) ||
        !read_b64_member(value, "ke2", out.ke2) ||
        !detail::read_text(value, "totp_secret", out.totp_secret) ||
        !detail::read_text(value, "otpauth_uri", out.otpauth_uri)) {
        return std::nullopt;
    }
    return out;
}

std::optional<Started> read_started(const json& value) {
    Started out;
    if (!value.is_object() || !detail::read_text(value, "pending", out.pending) ||
        !read_b64_member(value, "ke2", out.ke2)) {
        return std::nullopt;
    }
    return out;
}

ordered_json to_json(const Setup& setup) {
    ordered_json out;
    out["pending"] = setup.pending;
    out["secret"] = setup.secret;
    out["uri"] = setup.uri;
    return out;
}

}  // namespace mfa

}  // namespace account
