// The authenticator: enrolment during sign-up and after it, the code and backup-code checks with
// their limit, and its disabling. Every password confirmation is an OPAQUE exchange whose KE3 is
// checked before anything else is looked at.
#include <sodium.h>

#include "account/b64_field.h"
#include "service.h"
#include "service_util.h"

namespace acctsvc {
namespace {

using nlohmann::json;
// Seconds a password challenge stays open; the finishing steps refuse it once expires <= now.
constexpr int64_t kChallengeLifetimeS = 600;
// Size of the set that new_backup_codes draws and stores in one go.
constexpr int kBackupCodes = 10;

// The 400 carries meaning: login_verify logs "totp-failed" only for that status, to tell a wrong
// code from the 429 of a held-off account.
HttpReply invalid_code() {
    return problem_reply(400, "invalid-code");
}
HttpReply invalid_credentials() {
    return problem_reply(401, "invalid-credentials");
}

// A backup code as typed: without dashes or spaces, lower-case.
std::string normalised(std::string_view code) {
    // "ABCD-2345" becomes "abcd2345". Only ASCII letters are folded; other characters stay, so
    // they simply fail to match.
    std::string out;
    for (const char c : code) {
        if (c == '-' || c == ' ') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// Prefixing the account id makes the same code hash differently for two accounts. Storing and
// checking both come through here, so a change to the prefix or to the normalising would void the
// codes already stored.
std::string backup_hash(const std::string& account_id, std::string_view code) {
    std::string keyed = account_id + ":" + normalised(code);
    std::string hash = util::digest_hex(util::bytes_of(keyed));
    // The joined text contains the plain code, so it is wiped once hashed.
    sodium_memzero(keyed.data(), keyed.size());
    return hash;
}

// Gives "xxxx-xxxx" from 31 symbols, about 853 billion combinations. The alphabet has no 0, 1, i,
// l or o; the dash is only for reading and falls away in normalised.
std::string backup_code() {
    static constexpr char kAlphabet[] = "23456789abcdefghjkmnpqrstuvwxyz";
    std::string code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4) code.push_back('-');
        // sizeof counts the terminating NUL, hence the minus one: indexes run from 0 to 30.
        code.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
    }
    return code;
}

}  // namespace

// Rebuilds the login state from the stored MAC and checks KE3 against it. The pending entry is
// left as it is, so the caller decides whether it is removed.
bool Service::ke3_opens(const Pending& pending, const std::vector<uint8_t>& ke3) {
    opaque::server::LoginState state;
    // A secret of another length cannot be copied into the fixed buffer and counts as a failed
    // password.
    if (pending.secret.size() != state.expected_client_mac.size()) return false;
    std::copy(pending.secret.begin(), pending.secret.end(), state.expected_client_mac.data());
    return opaque::server::login_finish(std::move(state), ke3).has_value();
}

// Starts a password confirmation for a signed-in account. The kind names the pool the entry goes
// into, and the finishing step must look in the same one; that keeps a "totp-setup" challenge from
// being used to disable. Members already in reply are kept, with pending and ke2 added.
HttpReply Service::password_challenge(const Caller& caller, const json& body, const char* kind,
                                      json reply, uint64_t now_s) {
    const auto ke1 = util::b64_member(body, "ke1");
    if (!ke1) return problem_reply(400, "bad-request");
    const auto account = store_.account_by_id(caller.token->account_id);
    // The token passed, but its account is gone.
    if (!account) return problem_reply(401, "unauthorized");
    auto response =
        opaque::server::login_respond(setup_, account->record, util::bytes_of(account->id), *ke1);
    if (!response) return problem_reply(400, "bad-request");
    const auto& mac = response->state.expected_client_mac;
    const std::string pending = util::random_hex(16);
    if (!store_.put_pending(kind, pending,
                            {account->id,
                             {mac.data(), mac.data() + mac.size()},
                             static_cast<int64_t>(now_s) + kChallengeLifetimeS})) {
        return problem_reply(500, "internal");
    }
    reply["pending"] = pending;
    reply["ke2"] = account::api::b64(response->ke2);
    return json_reply(reply);
}

// An empty result means the code was accepted. The enabled flag is not looked at, because
// enrolment must check a code against an authenticator that is still waiting; second_factor tests
// the flag itself.
std::optional<HttpReply> Service::check_code(const std::string& account_id, const std::string& code,
                                             uint64_t now_s) {
    // Comes before the code is examined, so a held-off account learns nothing about it.
    if (const auto wait = limiter_.held_off(account_id, now_s))
        return problem_reply_with(429, {{"type", "rate-limited"}, {"retry_after", *wait}});
    const auto row = store_.authenticator(account_id);
    if (row.failed) return problem_reply(500, "internal");
    if (!row.value) return problem_reply(404, "not-found");
    // The last accepted step goes in and the new one is saved below, so the next check knows which
    // step has been used.
    const auto step = totp::accepted_step(row.value->secret, code, now_s, row.value->last_step);
    if (!step) {
        limiter_.wrong(account_id, now_s);
        return invalid_code();
    }
    // If the step cannot be saved the request fails although the code was right; otherwise the
    // same code could count as unused next time.
    if (!store_.set_last_step(account_id, *step)) return problem_reply(500, "internal");
    return std::nullopt;
}

// The check for sign-in and for disabling: a backup code when one is sent, else the authenticator
// code. An empty result lets the caller go on.
std::optional<HttpReply> Service::second_factor(const std::string& account_id, const json& body,
                                                uint64_t now_s) {
    const auto row = store_.authenticator(account_id);
    if (row.failed) return problem_reply(500, "internal");
    // Without an enabled authenticator there is no second factor to ask for; a waiting set-up does
    // not count.
    if (!row.value || !row.value->enabled) return std::nullopt;
    const auto backup = util::string_member(body, "backup_code");
    // An empty backup_code is treated as not sent. With neither member present, check_code gets an
    // empty string.
    if (!backup || backup->empty())
        return check_code(account_id, util::string_member(body, "code").value_or(""), now_s);
    // The same limiter as in check_code, so wrong backup codes and wrong authenticator codes add
    // up in one tally per account.
    if (const auto wait = limiter_.held_off(account_id, now_s))
        return problem_reply_with(429, {{"type", "rate-limited"}, {"retry_after", *wait}});
    // Three outcomes: no value is a store failure, true means the code matched and is used up,
    // false means no match and counts as a wrong attempt.
    const auto spent = store_.spend_backup_code(account_id, backup_hash(account_id, *backup));
    if (!spent) return problem_reply(500, "internal");
    if (*spent) return std::nullopt;
    limiter_.wrong(account_id, now_s);
    return invalid_code();
}

// Only the hashes are stored, so the returned list is the one chance to show the codes to the
// user.
std::optional<std::vector<std::string>> Service::new_backup_codes(const std::string& account_id) {
    std::vector<std::string> codes, hashes;
    for (int i = 0; i < kBackupCodes; ++i) {
        codes.push_back(backup_code());
        hashes.push_back(backup_hash(account_id, codes.back()));
    }
    if (!store_.put_backup_codes(account_id, hashes)) return std::nullopt;
    return codes;
}

// Confirms the authenticator that signup_verify prepared. The client has no token yet, so the
// verified pending sign-up stands in for the account.
HttpReply Service::signup_totp(const Caller&, const json& body, uint64_t now_s) {
    const auto pending = util::string_member(body, "pending");
    const auto code = util::string_member(body, "code");
    if (!pending || !code) return problem_reply(400, "bad-request");
    const auto signup = store_.signup(*pending);
    if (!signup || signup->expires <= static_cast<int64_t>(now_s) || !signup->verified)
        return problem_reply(404, "not-found");
    if (auto failed = check_code(signup->account_id, *code, now_s)) return *failed;
    // Read again after check_code, which has just saved a new last step. Writing back a row read
    // earlier would undo that.
    auto row = store_.authenticator(signup->account_id);
    if (!row.value) return problem_reply(500, "internal");
    row.value->enabled = true;
    // Backup codes are made only once the enabled row is stored; either failure ends in the same
    // 500.
    auto codes = store_.put_authenticator(signup->account_id, *row.value)
                     ? new_backup_codes(signup->account_id)
                     : std::nullopt;
    if (!codes) return problem_reply(500, "internal");
    return json_reply({{"backup_codes", *codes}});
}

// Prepares an authenticator for an existing account and opens the password challenge that
// totp_confirm completes. The secret is handed out now but has no effect until it is confirmed.
HttpReply Service::totp_setup(const Caller& caller, const json& body, uint64_t now_s) {
    const std::string& account_id = caller.token->account_id;
    const auto row = store_.authenticator(account_id);
    if (row.failed) return problem_reply(500, "internal");
    if (row.value && row.value->enabled) return problem_reply(409, "conflict");
    const auto account = store_.account_by_id(account_id);
    // ke1 is tested here although password_challenge tests it again: a request without it must not
    // replace a set-up that is already waiting.
    if (!account || !util::b64_member(body, "ke1")) return problem_reply(400, "bad-request");
    Authenticator waiting{std::vector<uint8_t>(totp::kSecretBytes), -1, false};
    randombytes_buf(waiting.secret.data(), waiting.secret.size());
    const std::string secret = totp::base32(waiting.secret);
    const bool kept = store_.put_authenticator(account_id, waiting);
    sodium_memzero(waiting.secret.data(), waiting.secret.size());
    if (!kept) return problem_reply(500, "internal");
    return password_challenge(
        caller, body, "totp-setup",
        {{"totp_secret", secret}, {"otpauth_uri", totp::otpauth_uri(account->email, secret)}},
        now_s);
}

// Needs the password proof and a current code together, then enables the authenticator.
HttpReply Service::totp_confirm(const Caller& caller, const json& body, uint64_t now_s) {
    const auto pending_id = util::string_member(body, "pending");
    const auto ke3 = util::b64_member(body, "ke3");
    const auto code = util::string_member(body, "code");
    if (!pending_id || !ke3 || !code) return problem_reply(400, "bad-request");
    const std::string& account_id = caller.token->account_id;
    // Only peeked at, so a mistyped code can be tried again with the same pending id and KE3 until
    // the entry expires.
    const auto pending = store_.peek_pending("totp-setup", *pending_id);
    // The entry must belong to the token's account; another account's pending id gets the same 404
    // as an unknown one.
    if (!pending || pending->account_id != account_id ||
        pending->expires <= static_cast<int64_t>(now_s))
        return problem_reply(404, "not-found");
    if (!ke3_opens(*pending, *ke3)) {
        // A wrong password (or the client giving up) drops the waiting set-up.
        const auto row = store_.authenticator(account_id);
        // Only a waiting row is dropped. An authenticator enabled in the meantime survives a
        // failed confirmation.
        if (row.value && !row.value->enabled) (void)store_.remove_authenticator(account_id);
        (void)store_.remove_pending("totp-setup", *pending_id);
        return invalid_credentials();
    }
    if (auto failed = check_code(account_id, *code, now_s)) return *failed;
    // A fresh read, so that the last step check_code has just saved is kept.
    auto row = store_.authenticator(account_id);
    if (!row.value) return problem_reply(500, "internal");
    row.value->enabled = true;
    // The challenge ends here, once the row is enabled, and not earlier, where a wrong code would
    // have cost it.
    if (!store_.put_authenticator(account_id, *row.value) ||
        !store_.remove_pending("totp-setup", *pending_id))
        return problem_reply(500, "internal");
    auto codes = new_backup_codes(account_id);
    if (!codes) return problem_reply(500, "internal");
    log_event(account_id, "totp-enabled", caller, device_name(account_id, caller), now_s);
    return json_reply({{"backup_codes", *codes}});
}

// Offers the challenge only when there is an enabled authenticator; a waiting one gives 404.
HttpReply Service::totp_disable_start(const Caller& caller, const json& body, uint64_t now_s) {
    const auto row = store_.authenticator(caller.token->account_id);
    if (row.failed) return problem_reply(500, "internal");
    if (!row.value || !row.value->enabled) return problem_reply(404, "not-found");
    return password_challenge(caller, body, "totp-disable", json::object(), now_s);
}

HttpReply Service::totp_disable_finish(const Caller& caller, const json& body, uint64_t now_s) {
    const auto pending_id = util::string_member(body, "pending");
    const auto ke3 = util::b64_member(body, "ke3");
    if (!pending_id || !ke3) return problem_reply(400, "bad-request");
    const std::string& account_id = caller.token->account_id;
    // Taken rather than peeked at: nothing below removes the entry, and a retry begins again at
    // totp_disable_start.
    const auto pending = store_.take_pending("totp-disable", *pending_id);
    if (!pending || pending->account_id != account_id ||
        pending->expires <= static_cast<int64_t>(now_s))
        return problem_reply(404, "not-found");
    // The password first: without it no code is looked at, so none is spent or counted.
    const auto refused = !ke3_opens(*pending, *ke3) ? invalid_credentials()
                                                    : second_factor(account_id, body, now_s);
    // Holds any refusal, be it a wrong password, a wrong code, a held-off account or a store
    // error, and all of them are logged alike.
    if (refused) {
        log_event(account_id, "totp-disable-failed", caller, device_name(account_id, caller), now_s);
        return *refused;
    }
    if (!store_.remove_authenticator(account_id)) return problem_reply(500, "internal");
    log_event(account_id, "totp-disabled", caller, device_name(account_id, caller), now_s);
    return empty_reply();
}

}  // namespace acctsvc
