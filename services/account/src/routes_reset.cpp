// Password reset: a mailed code, then a new OPAQUE registration that replaces the old one and
// ends every sign-in of the account. An unknown address is answered like a known one.
#include <sodium.h>

#include "account/b64_field.h"
#include "service.h"
#include "service_util.h"

namespace acctsvc {
namespace {

using nlohmann::json;
// Seconds, set once in reset_start. Verifying the code does not extend it, so reset_finish must
// come within the same ten minutes.
constexpr int64_t kResetLifetimeS = 600;

// An empty expected code matches nothing, not even an empty one. The reset of an unknown address
// relies on this, as its code is cleared.
bool same_code(const std::string& expected, const std::string& given) {
    return !expected.empty() && expected.size() == given.size() &&
           sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace

// Stores a reset and returns its pending id whether or not the address is known. The code has six
// digits: randombytes_uniform(900000) gives 0 to 899999, so it runs from 100000 to 999999.
HttpReply Service::reset_start(const Caller&, const json& body, uint64_t now_s) {
    const auto email = util::string_member(body, "email");
    if (!email) return problem_reply(400, "bad-request");
    const auto account = store_.account_by_email(*email);
    Reset reset{account ? account->id : "", "", false,
                static_cast<int64_t>(now_s) + kResetLifetimeS};
    // An unknown address gets a code no one learns, so the answer tells nothing about it.
    reset.code = std::to_string(100000 + randombytes_uniform(900000));
    const std::string pending = util::random_hex(16);
    if (!account) reset.code.clear();
    if (!store_.put_reset(pending, reset)) return problem_reply(500, "internal");
    if (account && config_.mail) config_.mail(*email, reset.code);
    return json_reply({{"pending", pending}});
}

HttpReply Service::reset_verify(const Caller&, const json& body, uint64_t now_s) {
    const auto pending = util::string_member(body, "pending");
    const auto code = util::string_member(body, "code");
    const auto request = util::b64_member(body, "registration_request");
    if (!pending || !code || !request) return problem_reply(400, "bad-request");
    auto reset = store_.reset(*pending);
    if (!reset || reset->expires <= static_cast<int64_t>(now_s))
        return problem_reply(404, "not-found");
    if (!same_code(reset->code, *code)) return problem_reply(400, "invalid-code");
    auto response =
        opaque::server::registration_response(setup_, *request, util::bytes_of(reset->account_id));
    if (!response) return problem_reply(400, "bad-request");
    // Set only after the code matched and the registration request was accepted. reset_finish does
    // not ask for the code again and depends on this flag.
    reset->verified = true;
    if (!store_.update_reset(*pending, *reset)) return problem_reply(500, "internal");
    return json_reply({{"registration_response", account::api::b64(*response.value)}});
}

HttpReply Service::reset_finish(const Caller& caller, const json& body, uint64_t now_s) {
    const auto pending = util::string_member(body, "pending");
    const auto record = util::b64_member(body, "registration_record");
    if (!pending || !record) return problem_reply(400, "bad-request");
    const auto reset = store_.reset(*pending);
    // An unverified reset is answered like an unknown or expired one.
    if (!reset || reset->expires <= static_cast<int64_t>(now_s) || !reset->verified ||
        reset->account_id.empty())
        return problem_reply(404, "not-found");
    if (!opaque::server::valid_record(*record)) return problem_reply(400, "bad-request");
    // The order matters: the new record first, then the end of all sign-ins, and the reset itself
    // last. If an earlier step fails the reset is still there, and the client can call again until
    // it expires.
    if (!store_.put_record(reset->account_id, *record) ||
        !store_.remove_all_tokens(reset->account_id) || !store_.remove_reset(*pending)) {
        return problem_reply(500, "internal");
    }
    log_event(reset->account_id, "password-reset", caller, "", now_s);
    return empty_reply();
}

}  // namespace acctsvc
