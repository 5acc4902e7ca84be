#include "account_signup.h"

#include "account/b64_field.h"
#include "account/opaque.h"

namespace itest {
namespace {

using nlohmann::json;

json device_of(const account::Api& api) {
    const auto wrap = api.keys().wrap_public();
    return {{"name", "test-host"}, {"platform", "linux"}, {"wrap_key", account::api::b64(wrap)}};
}

}  // namespace

json sign_up(const account::Api& api, const AccountProcess& service, const std::string& email,
             const std::string& password) {
    auto reg = opaque::register_start(password);
    if (!reg) return nullptr;
    const json start = {{"email", email},
                        {"lang", "en"},
                        {"consents", {{"terms", true}, {"personal_data", true}}},
                        {"registration_request", account::api::b64(reg->request)}};
    auto started = api.call("POST", "/v1/auth/signup", std::nullopt, &start);
    if (!started) return nullptr;
    const std::string pending = started.value()["pending"];
    auto response = account::api::read_b64(started.value()["registration_response"]);
    if (!response) return nullptr;
    auto record = opaque::register_finish(std::move(*reg.value), password, *response);
    if (!record) return nullptr;
    const json upload = {{"pending", pending}, {"registration_record", account::api::b64(*record.value)}};
    if (api.call_empty("POST", "/v1/auth/signup/record", std::nullopt, &upload)) return nullptr;
    const json code = {{"pending", pending}, {"code", service.mailed_code(email)}};
    if (!api.call("POST", "/v1/auth/signup/verify", std::nullopt, &code)) return nullptr;
    const json finish = {{"pending", pending}, {"device", device_of(api)}, {"skip_totp", true}};
    auto tokens = api.call("POST", "/v1/auth/signup/finish", std::nullopt, &finish);
    return tokens ? tokens.value() : json(nullptr);
}

json sign_in(const account::Api& api, const std::string& email, const std::string& password) {
    auto login = opaque::login_start(password);
    if (!login) return nullptr;
    const json start = {{"email", email}, {"ke1", account::api::b64(login->ke1)}};
    auto started = api.call("POST", "/v1/auth/login", std::nullopt, &start);
    if (!started) return nullptr;
    auto ke2 = account::api::read_b64(started.value()["ke2"]);
    if (!ke2) return nullptr;
    auto ke3 = opaque::login_finish(std::move(*login.value), password, *ke2);
    if (!ke3) return nullptr;
    const json finish = {{"login", started.value()["login"]}, {"ke3", account::api::b64(ke3->span())}};
    auto signed_in = api.call("POST", "/v1/auth/login/finish", std::nullopt, &finish);
    if (!signed_in) return nullptr;
    const json verify = {{"challenge", signed_in.value()["challenge"]}, {"device", device_of(api)}};
    auto tokens = api.call("POST", "/v1/auth/login/verify", std::nullopt, &verify);
    return tokens ? tokens.value() : json(nullptr);
}

}  // namespace itest
