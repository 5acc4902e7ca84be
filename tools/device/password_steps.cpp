// Sign-up and password sign-in steps over the client's transport and OPAQUE.
#include "password_steps.h"

#include <fstream>
#include <sstream>

#include "account/b64_field.h"
#include "account/opaque.h"
#include "account/secrets.h"

namespace device_tool {
namespace {

using account::Failure;
using account::Result;
using nlohmann::json;

// Sent in the last request of both flows; it carries only the public half of the wrap key.
json device_of(const account::Api& api, const std::string& name) {
    return {{"name", name},
            {"platform", "linux"},
            {"wrap_key", account::api::b64(api.keys().wrap_public())}};
}

Result<json, Failure> post(const account::Api& api, const char* path, const json& body) {
    return api.call("POST", path, std::nullopt, &body);
}

// A byte member of a reply; "network" when it is not one.
Result<std::vector<uint8_t>, Failure> bytes_of(const json& reply, const char* name) {
    // A missing member and one that does not decode are treated alike.
    const auto it = reply.find(name);
    auto bytes = it == reply.end() ? std::nullopt : account::api::read_b64(*it);
    if (!bytes) return Failure(account::failure::kNetwork);
    return std::move(*bytes);
}

// A text member of a reply, as sent back in the next step.
json member(const json& reply, const char* name) {
    // A missing member becomes null and is sent on as such, which leaves the refusal to the
    // service.
    return reply.contains(name) ? reply[name] : json(nullptr);
}

}  // namespace

// Takes four requests in a fixed order: signup, record, verify and finish. The "pending" value
// from the first reply goes with each later one and ties them together. A failure at any step
// returns at once, so the later requests are not sent.
Result<json, Failure> sign_up(const account::Api& api, const std::string& email,
                              const std::string& password,
                              const std::function<std::string()>& code,
                              const std::string& device_name) {
    auto reg = opaque::register_start(password);
    if (!reg) return account::failure::internal();
    auto started = post(api, "/v1/auth/signup",
                        {{"email", email},
                         {"lang", "en"},
                         {"consents", {{"terms", true}, {"personal_data", true}}},
                         {"registration_request", account::api::b64(reg->request)}});
    if (!started) return started.error();
    const json pending = member(started.value(), "pending");
    auto response = bytes_of(started.value(), "registration_response");
    if (!response) return response.error();
    // Consumes the state from register_start, so one start serves one finish.
    auto record = opaque::register_finish(std::move(*reg.value), password, response.value());
    if (!record) return account::failure::internal();
    const json upload = {{"pending", pending},
                         {"registration_record", account::api::b64(*record.value)}};
    if (auto failed = api.call_empty("POST", "/v1/auth/signup/record", std::nullopt, &upload))
        return *failed;
    // code() is called only now, after signup and record succeeded, so a callback that reads the
    // mail file looks once the service has had its reason to send the code.
    auto verified = post(api, "/v1/auth/signup/verify", {{"pending", pending}, {"code", code()}});
    if (!verified) return verified.error();
    return post(api, "/v1/auth/signup/finish",
                {{"pending", pending}, {"device", device_of(api, device_name)}, {"skip_totp", true}});
}

// Takes three requests: login, finish and verify. The password itself is not put into any of them;
// only the OPAQUE messages ke1 and ke3 made from it are. A wrong password already shows in
// login_finish, before ke3 is sent.
Result<json, Failure> sign_in(const account::Api& api, const std::string& email,
                              const std::string& password, const std::string& device_name,
                              const SecondFactor& factor) {
    auto login = opaque::login_start(password);
    if (!login) return account::failure::internal();
    auto started =
        post(api, "/v1/auth/login", {{"email", email}, {"ke1", account::api::b64(login->ke1)}});
    if (!started) return started.error();
    auto ke2 = bytes_of(started.value(), "ke2");
    if (!ke2) return ke2.error();
    auto ke3 = opaque::login_finish(std::move(*login.value), password, ke2.value());
    if (!ke3) return Failure("invalid-credentials");  // the service's answer did not authenticate
    auto finished = post(
        api, "/v1/auth/login/finish",
        {{"login", member(started.value(), "login")}, {"ke3", account::api::b64(ke3->span())}});
    if (!finished) return finished.error();
    json verify = {{"challenge", member(finished.value(), "challenge")}, {"device", device_of(api, device_name)}};
    // With an empty code neither member is sent. Otherwise the flag picks the name: code "123"
    // with backup set gives {"backup_code": "123"}.
    if (!factor.code.empty()) verify[factor.backup ? "backup_code" : "code"] = factor.code;
    auto tokens = post(api, "/v1/auth/login/verify", verify);
    // get_ref reaches the string inside verify itself; get would return a copy and leave the
    // original unwiped.
    if (!factor.code.empty()) account::wipe(verify[factor.backup ? "backup_code" : "code"].get_ref<std::string&>());
    return tokens;
}

// Reads to the end instead of stopping at the first match, so the latest code wins: the lines "ann
// 111", "bob 222", "ann 333" give 333 for ann. Lines with fewer than two words are skipped, the
// address must match exactly, and a file that cannot be opened gives the empty text.
std::string mailed_code(const std::string& mail_file, const std::string& email) {
    std::ifstream in(mail_file);
    std::string line, code;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string who, what;
        if (words >> who >> what && who == email) code = what;
    }
    return code;
}

}  // namespace device_tool
