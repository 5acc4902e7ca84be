// The password sign-in's two requests. Neither changes anything on this device: the tokens the
// second one answers are committed by the caller for the generation it captured.
#include "account/client.h"
#include "account/opaque.h"

namespace account {

using nlohmann::ordered_json;

Result<sign_in::SignIn, Failure> Client::sign_in_with_requirement(const std::string& email,
                                                                  std::string password) {
    WipeOnExit wipe_password{password};
    auto login = opaque::login_start(password);
    if (!login) return Failure(failure::kNetwork);
    const ordered_json start = sign_in::start_body(email, login.value->ke1);
    auto reply = api_.call("POST", "/v1/auth/login", std::nullopt, &start);
    if (!reply) return reply.error();
    auto started = sign_in::read_started(reply.value());
    if (!started) return Failure(failure::kNetwork);
    // A wrong password (or a service that does not prove its key) gives no KE3: the service is
    // still asked, so that it counts the attempt and answers the failure.
    auto ke3 = opaque::login_finish(std::move(*login.value), password, started->ke2);
    const ordered_json finish =
        ke3 ? sign_in::finish_body(started->login, ke3->span())
            : sign_in::finish_body(started->login, std::span<const uint8_t>());
    auto finished = api_.call("POST", "/v1/auth/login/finish", std::nullopt, &finish);
    if (!finished) return finished.error();
    auto answer = sign_in::read_sign_in(finished.value());
    if (!answer) return Failure(failure::kNetwork);
    return std::move(*answer);
}

Result<Tokens, Failure> Client::verify(const std::string& challenge, std::string code, bool backup) {
    WipeOnExit wipe_code{code};
    ordered_json body = sign_in::verify_body(challenge, code, backup, device());
    auto reply = api_.call("POST", "/v1/auth/login/verify", std::nullopt, &body);
    wipe_member(body, backup ? "backup_code" : "code");
    if (!reply) return reply.error();
    auto tokens = read_tokens(reply.value());
    if (!tokens) return Failure(failure::kNetwork);
    return std::move(*tokens);
}

}  // namespace account
