// Sign-up and password reset: short chains of requests without a token, tied together by the
// service's pending id; the password only ever leaves as OPAQUE messages.
#include "account/client.h"
#include "account/opaque.h"
#include "account/password.h"

namespace account {

using nlohmann::ordered_json;

// Runs the sign-up chain and the reset chain, both built on a two-step OPAQUE registration: a
// request made from the password, then a record made from the service's response. sign_up returns
// the pending id that verify_email, confirm_totp, resend and finish_signup pass back, and only
// finish_signup commits tokens on this device. reset_start returns a pending id for reset_finish,
// which does the rest in one call and signs nobody in. Codes and passwords are taken by value, so
// that the local copies can be wiped on exit.
Result<std::string, Failure> Client::sign_up(const std::string& email, std::string password,
                                             bool terms, bool personal_data,
                                             const std::string& lang) {
    WipeOnExit wipe_password{password};
    // Both consents are needed, and they are checked before any password work or request.
    if (!terms || !personal_data) return Failure(failure::kConsentsRequired);
    // Strength has to be judged here, since the service sees only OPAQUE messages and never the
    // password itself.
    if (password::weak(password, email)) return Failure(failure::kWeakPassword);
    auto registration = opaque::register_start(password);
    if (!registration) return Failure(failure::kNetwork);
    const ordered_json start =
        signup::start_body(email, lang, {terms, personal_data}, registration.value->request);
    auto reply = api_.call("POST", "/v1/auth/signup", std::nullopt, &start);
    if (!reply) return reply.error();
    auto started = signup::read_started(reply.value());
    if (!started) return Failure(failure::kNetwork);
    // Uses up the state kept from register_start, so the record belongs to the same registration
    // as the request already sent. A retry has to begin again with a new start.
    auto record = opaque::register_finish(std::move(*registration.value), password,
                                          started->registration_response);
    if (!record) return Failure(failure::kNetwork);
    const ordered_json upload = signup::record_body(started->pending, *record.value);
    if (auto failed = api_.call_empty("POST", "/v1/auth/signup/record", std::nullopt, &upload))
        return *failed;
    // Returned only after the record was accepted, so a caller holding this id has a sign-up with
    // its password registered.
    return std::move(started->pending);
}

Result<signup::SignupVerification, Failure> Client::verify_email(const std::string& pending,
                                                                 std::string code) {
    WipeOnExit wipe_code{code};
    ordered_json body = signup::with_code_body(pending, code);
    auto reply = api_.call("POST", "/v1/auth/signup/verify", std::nullopt, &body);
    // WipeOnExit covers the parameter, but the JSON body holds its own copy of the code. It is
    // wiped before the reply is examined, so the error returns are covered too.
    wipe_member(body, "code");
    if (!reply) return reply.error();
    auto verification = signup::read_verification(reply.value());
    if (!verification) return Failure(failure::kNetwork);
    return std::move(*verification);
}

// The same code exchange as verify_email, but the answer is the list of backup codes, handed to
// the caller and not kept here.
Result<std::vector<std::string>, Failure> Client::confirm_totp(const std::string& pending,
                                                               std::string code) {
    WipeOnExit wipe_code{code};
    ordered_json body = signup::with_code_body(pending, code);
    auto reply = api_.call("POST", "/v1/auth/signup/totp", std::nullopt, &body);
    wipe_member(body, "code");
    if (!reply) return reply.error();
    auto codes = signup::read_backup(reply.value());
    if (!codes) return Failure(failure::kNetwork);
    return std::move(*codes);
}

std::optional<Failure> Client::resend(const std::string& pending) {
    const ordered_json body = signup::ref_body(pending);
    return api_.call_empty("POST", "/v1/auth/signup/resend", std::nullopt, &body);
}

Result<Me, Failure> Client::finish_signup(const std::string& pending, bool skip_totp) {
    // Captured before the request, so the tokens are committed for the identity that asked and not
    // for one that appeared while the service was answering.
    auto generation = identity_epoch();
    if (!generation) return generation.error();
    const ordered_json body = signup::finish_body(pending, device(), skip_totp);
    auto reply = api_.call("POST", "/v1/auth/signup/finish", std::nullopt, &body);
    if (!reply) return reply.error();
    auto tokens = read_tokens(reply.value());
    if (!tokens) return Failure(failure::kNetwork);
    return commit_at(generation.value(), std::move(*tokens));
}

// Needs only the address. The new password comes in with reset_finish, so a weak one is noticed
// there and not at this step.
Result<std::string, Failure> Client::reset_start(const std::string& email) {
    const ordered_json body = reset::start_body(email);
    auto reply = api_.call("POST", "/v1/auth/password/reset", std::nullopt, &body);
    if (!reply) return reply.error();
    auto pending = reset::read_started(reply.value());
    if (!pending) return Failure(failure::kNetwork);
    return std::move(*pending);
}

std::optional<Failure> Client::reset_finish(const std::string& pending, std::string code,
                                            std::string password) {
    WipeOnExit wipe_code{code};
    WipeOnExit wipe_password{password};
    // Against an empty address: the reset does not know which account's name to refuse.
    if (password::weak(password, "")) return Failure(failure::kWeakPassword);
    auto registration = opaque::register_start(password);
    if (!registration) return Failure(failure::kNetwork);
    // Code and registration request travel together, so one reply both accepts the code and
    // carries the OPAQUE response needed for the record.
    ordered_json verify = reset::verify_body(pending, code, registration.value->request);
    auto reply = api_.call("POST", "/v1/auth/password/reset/verify", std::nullopt, &verify);
    wipe_member(verify, "code");
    if (!reply) return reply.error();
    auto response = reset::read_verified(reply.value());
    if (!response) return Failure(failure::kNetwork);
    auto record = opaque::register_finish(std::move(*registration.value), password, *response);
    if (!record) return Failure(failure::kNetwork);
    // Shares the sign-up's record body, with the reset's pending id in place of the sign-up's. The
    // new password's record is uploaded only by this last request, so an earlier return leaves it
    // unsent.
    const ordered_json finish = signup::record_body(pending, *record.value);
    return api_.call_empty("POST", "/v1/auth/password/reset/finish", std::nullopt, &finish);
}

}  // namespace account
