// Sign-up and password sign-in: the password only ever arrives as OPAQUE messages.
#include <sodium.h>

#include "account/b64_field.h"
#include "service.h"
#include "service_util.h"

namespace acctsvc {
namespace {

using nlohmann::json;
// Seconds that a sign-up, a started login and a login challenge each live. A row counts as expired
// once expires <= now, so one made at 1000 is refused from 1600 on. Later sign-up steps do not
// move the expiry, so the whole sign-up has to fit in one span, while login and challenge get one
// each.
constexpr int64_t kStepLifetimeS = 600;

// A check of shape only: exactly one "@", neither first nor last, no blanks or line breaks, at
// most 254 bytes. "a@b" passes; "@b" fails on at > 0 and "a@" on at + 1 < size.
bool plausible_email(const std::string& email) {
    const size_t at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size() && email.size() <= 254 &&
           email.find_first_of(" \t\r\n", 0) == std::string::npos && email.find('@', at + 1) == std::string::npos;
}

// randombytes_uniform yields 0 to 899999, so the sum runs from 100000 to 999999 and never needs a
// leading zero.
std::string six_digits() { return std::to_string(100000 + randombytes_uniform(900000)); }

}  // namespace

// Reads the "device" object that both signup_finish and login_verify require. nullopt covers a
// missing object, a missing member and a wrap key that is not exactly 32 bytes; the callers answer
// 400 before they touch the store.
std::optional<Device> device_of(const json& body) {
    const auto it = body.find("device");
    if (it == body.end() || !it->is_object()) return std::nullopt;
    auto name = util::string_member(*it, "name");
    auto platform = util::string_member(*it, "platform");
    auto wrap = util::b64_member(*it, "wrap_key");
    if (!name || !platform || !wrap || wrap->size() != 32) return std::nullopt;
    return Device{std::move(*name), std::move(*platform), std::move(*wrap)};
}

// First of the sign-up steps. It creates no account, just a Signup row under a random pending id
// that the later steps present.
HttpReply Service::signup_start(const Caller&, const json& body, uint64_t now_s) {
    const auto email = util::string_member(body, "email");
    const auto request = util::b64_member(body, "registration_request");
    const auto consents = body.find("consents");
    if (!email || !request || consents == body.end() || !consents->is_object()) return problem_reply(400, "bad-request");
    // Both consents must be true; one that is left out reads as false.
    if (consents->value("terms", false) != true || consents->value("personal_data", false) != true) {
        return problem_reply(400, "consents-required");
    }
    if (!plausible_email(*email)) return problem_reply(400, "invalid-email");
    if (store_.account_by_email(*email)) return problem_reply(409, "conflict");
    // The account id is fixed here, before the account exists, because the OPAQUE registration
    // below is bound to it and login_start passes the same id again. signup_finish must therefore
    // create the account under this very id. The empty record marks that signup_record has not run
    // yet, which verify and resend test for. The code is drawn now but not mailed until the record
    // arrives.
    Signup signup{util::random_uuid(), *email, {}, six_digits(), false, static_cast<int64_t>(now_s) + kStepLifetimeS};
    auto response = opaque::server::registration_response(setup_, *request, util::bytes_of(signup.account_id));
    if (!response) return problem_reply(400, "bad-request");
    const std::string pending = util::random_hex(16);
    if (!store_.put_signup(pending, signup)) return problem_reply(500, "internal");
    return {200, json{{"pending", pending}, {"registration_response", account::api::b64(*response.value)}}.dump(), "application/json"};
}

// Second step: attaches the client's OPAQUE record to the pending row and mails the code. An
// unknown and an expired pending id get the same 404.
HttpReply Service::signup_record(const Caller&, const json& body, uint64_t now_s) {
    const auto pending = util::string_member(body, "pending");
    const auto record = util::b64_member(body, "registration_record");
    if (!pending || !record) return problem_reply(400, "bad-request");
    auto signup = store_.signup(*pending);
    if (!signup || signup->expires <= static_cast<int64_t>(now_s)) return problem_reply(404, "not-found");
    // Checked before saving, since this record is what signup_finish copies into the account and
    // login_start later answers from.
    if (!opaque::server::valid_record(*record)) return problem_reply(400, "bad-request");
    signup->record = *record;
    // Saved first, so no code goes out for a row that still lacks its record and that
    // signup_verify would answer with 404.
    if (!store_.update_signup(*pending, *signup)) return problem_reply(500, "internal");
    // The mail hook may be unset; the step then succeeds without sending anything.
    if (config_.mail) config_.mail(signup->email, signup->code);
    return empty_reply();
}

// Third step: proves the address with the mailed code, then prepares an authenticator that is not
// enabled yet and returns its secret for the client to enrol.
HttpReply Service::signup_verify(const Caller&, const json& body, uint64_t now_s) {
    const auto pending = util::string_member(body, "pending");
    const auto code = util::string_member(body, "code");
    if (!pending || !code) return problem_reply(400, "bad-request");
    auto signup = store_.signup(*pending);
    if (!signup || signup->expires <= static_cast<int64_t>(now_s) || signup->record.empty()) return problem_reply(404, "not-found");
    // sodium_memcmp needs equal lengths, so just the shorter length is compared in constant time
    // and the sizes are checked as well. Without the size check "12" would match "123456" by its
    // prefix, and an empty code would match anything.
    if (sodium_memcmp(code->data(), signup->code.data(), std::min(code->size(), signup->code.size())) != 0 ||
        code->size() != signup->code.size()) {
        return problem_reply(400, "invalid-code");
    }
    signup->verified = true;
    if (!store_.update_signup(*pending, *signup)) return problem_reply(500, "internal");
    // The authenticator to enrol waits under the future account's id until "/totp" confirms it.
    Authenticator waiting{std::vector<uint8_t>(totp::kSecretBytes), -1, false};
    // The row starts with last step -1, so no step counts as used, and with enabled false, so
    // second_factor ignores it until signup_totp switches it on.
    randombytes_buf(waiting.secret.data(), waiting.secret.size());
    const std::string secret = totp::base32(waiting.secret);
    const bool kept = store_.put_authenticator(signup->account_id, waiting);
    // The raw bytes are wiped whether or not the store kept them; the base32 copy is still needed
    // for the reply.
    sodium_memzero(waiting.secret.data(), waiting.secret.size());
    if (!kept) return problem_reply(500, "internal");
    // can_skip_totp only tells the client what to offer; signup_finish enforces require_totp on
    // its own.
    return json_reply(
        {{"totp_secret", secret}, {"otpauth_uri", totp::otpauth_uri(signup->email, secret)}, {"can_skip_totp", !config_.require_totp}});
}

// Open only after signup_record, which an empty record shows has not happened. The sign-up keeps
// its original expiry, so resending buys no extra time.
HttpReply Service::signup_resend(const Caller&, const json& body, uint64_t now_s) {
    const auto pending = util::string_member(body, "pending");
    if (!pending) return problem_reply(400, "bad-request");
    auto signup = store_.signup(*pending);
    if (!signup || signup->expires <= static_cast<int64_t>(now_s) || signup->record.empty())
        return problem_reply(404, "not-found");
    signup->code = six_digits();  // the old code is void from now on
    // Saved before mailing, so the code in the mail is the one signup_verify will compare with.
    if (!store_.update_signup(*pending, *signup)) return problem_reply(500, "internal");
    if (config_.mail) config_.mail(signup->email, signup->code);
    return empty_reply();
}

// Last step: turns the verified sign-up into an account, registers the device and signs it in. It
// needs either an enabled authenticator or an allowed skip.
HttpReply Service::signup_finish(const Caller& caller, const json& body, uint64_t now_s) {
    const auto pending = util::string_member(body, "pending");
    const auto device = device_of(body);
    const auto skip = body.find("skip_totp");
    if (!pending || !device || (skip != body.end() && !skip->is_boolean())) return problem_reply(400, "bad-request");
    auto signup = store_.signup(*pending);
    if (!signup || signup->expires <= static_cast<int64_t>(now_s) || !signup->verified) return problem_reply(404, "not-found");
    const auto authenticator = store_.authenticator(signup->account_id);
    // A failed read is kept apart from "no row"; taken for the latter, a store error would look
    // like a user without an authenticator.
    if (authenticator.failed) return problem_reply(500, "internal");
    const bool enrolled = authenticator.value && authenticator.value->enabled;
    if (skip != body.end() && skip->get<bool>()) {
        if (config_.require_totp) return problem_reply(409, "deferral-disabled");
        // Skipping drops an authenticator that was prepared but never confirmed. One already
        // enabled is kept, even when skip_totp is true.
        if (authenticator.value && !enrolled && !store_.remove_authenticator(signup->account_id))
            return problem_reply(500, "internal");
    } else if (!enrolled) {
        return problem_reply(409, "totp-required");
    }
    // The address was looked up when the sign-up began, and another sign-up for it may have
    // finished since, so a refusal here is reported as a conflict too.
    if (!store_.add_account({signup->account_id, signup->email, signup->record})) return problem_reply(409, "conflict");
    // session_ticket works out the account's age in days from this time.
    if (!store_.put_account_created(signup->account_id, static_cast<int64_t>(now_s))) {
        return problem_reply(500, "internal");
    }
    // Removing the row keeps the pending id from finishing twice. The device is filed under the
    // thumbprint of the proof key, the same one issue_tokens binds the tokens to.
    if (!store_.remove_signup(*pending) || !store_.put_device(signup->account_id, caller.thumbprint, *device)) {
        return problem_reply(500, "internal");
    }
    log_event(signup->account_id, "signup", caller, device->name, now_s);
    return issue_tokens(signup->account_id, caller.thumbprint, now_s);
}

// First of three login steps: answers the client's KE1 with KE2. Whether the password was right is
// not known until login_finish sees KE3.
HttpReply Service::login_start(const Caller&, const json& body, uint64_t now_s) {
    const auto email = util::string_member(body, "email");
    const auto ke1 = util::b64_member(body, "ke1");
    if (!email || !ke1) return problem_reply(400, "bad-request");
    const auto account = store_.account_by_email(*email);
    if (!account) return problem_reply(401, "invalid-credentials");
    auto response = opaque::server::login_respond(setup_, account->record, util::bytes_of(account->id), *ke1);
    if (!response) return problem_reply(400, "bad-request");
    // The expected client MAC is all of the server's state that login_finish needs, so it alone is
    // kept between the two requests.
    const auto& mac = response->state.expected_client_mac;
    const std::string login = util::random_hex(16);
    // The inner braces hold a pointer pair, which builds the byte vector from that range.
    if (!store_.put_pending("login", login,
                            {account->id, {mac.data(), mac.data() + mac.size()}, static_cast<int64_t>(now_s) + kStepLifetimeS})) {
        return problem_reply(500, "internal");
    }
    return {200, json{{"login", login}, {"ke2", account::api::b64(response->ke2)}}.dump(), "application/json"};
}

// Second step: checks KE3 against the kept MAC. Success yields a challenge for login_verify, not
// tokens.
HttpReply Service::login_finish(const Caller& caller, const json& body, uint64_t now_s) {
    const auto login = util::string_member(body, "login");
    const auto ke3 = util::b64_member(body, "ke3");
    if (!login || !ke3) return problem_reply(400, "bad-request");
    // Taken, not peeked at as in login_verify: nothing further down removes the login entry.
    auto pending = store_.take_pending("login", *login);
    if (!pending || pending->expires <= static_cast<int64_t>(now_s)) return problem_reply(401, "invalid-credentials");
    opaque::server::LoginState state;
    // Guards the copy below, which writes into a buffer of fixed size.
    if (pending->secret.size() != state.expected_client_mac.size()) return problem_reply(500, "internal");
    std::copy(pending->secret.begin(), pending->secret.end(), state.expected_client_mac.data());
    sodium_memzero(pending->secret.data(), pending->secret.size());
    // An unknown address has no account to log for.
    const bool known = !pending->account_id.empty();
    // Asked before KE3 is checked, so while an account is held off the answer does not reveal
    // whether the password was right.
    if (const auto wait = password_limiter_.held_off(pending->account_id, now_s)) {
        if (known) log_event(pending->account_id, "login-throttled", caller, "", now_s);
        return problem_reply_with(429, {{"type", "rate-limited"}, {"retry_after", *wait}});
    }
    if (!opaque::server::login_finish(std::move(state), *ke3)) {
        password_limiter_.wrong(pending->account_id, now_s);
        if (known) log_event(pending->account_id, "login-failed", caller, "", now_s);
        return problem_reply(401, "invalid-credentials");
    }
    const std::string challenge = util::random_hex(16);
    // The secret stays empty because a challenge has nothing left to compare: that the entry
    // exists shows the password step was passed.
    if (!store_.put_pending("challenge", challenge, {pending->account_id, {}, static_cast<int64_t>(now_s) + kStepLifetimeS})) {
        return problem_reply(500, "internal");
    }
    const auto authenticator = store_.authenticator(pending->account_id);
    if (authenticator.failed) return problem_reply(500, "internal");
    // Tells the client whether to ask for a code. login_verify does not rely on it and reads the
    // authenticator again.
    const bool required = authenticator.value && authenticator.value->enabled;
    return json_reply({{"challenge", challenge}, {"totpRequired", required}});
}

// Third step: checks the second factor if one is enabled, then registers the device and issues
// tokens. It is needed even when totpRequired was false.
HttpReply Service::login_verify(const Caller& caller, const json& body, uint64_t now_s) {
    const auto challenge = util::string_member(body, "challenge");
    const auto device = device_of(body);
    if (!challenge || !device) return problem_reply(400, "bad-request");
    // A wrong code leaves the challenge in place until it expires.
    auto pending = store_.peek_pending("challenge", *challenge);
    if (!pending || pending->expires <= static_cast<int64_t>(now_s)) {
        (void)store_.remove_pending("challenge", *challenge);
        return problem_reply(401, "invalid-credentials");
    }
    // An empty result means passed, which includes accounts without an enabled authenticator.
    if (auto failed = second_factor(pending->account_id, body, now_s)) {
        // A wrong code, not a held-off one: someone who knows the password.
        if (failed->status == 400)
            log_event(pending->account_id, "totp-failed", caller, device->name, now_s);
        return *failed;
    }
    // The challenge goes before any token is made, so one challenge cannot yield two pairs.
    if (!store_.remove_pending("challenge", *challenge) ||
        !store_.put_device(pending->account_id, caller.thumbprint, *device)) {
        return problem_reply(500, "internal");
    }
    signed_in(pending->account_id, caller, device->name, now_s);
    return issue_tokens(pending->account_id, caller.thumbprint, now_s);
}

}  // namespace acctsvc
