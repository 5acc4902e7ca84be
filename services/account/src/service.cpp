/*
 * Takes each HTTP request from route lookup to handler, and creates the tokens that later requests
 * present. handle finds the route, takes mutex_, checks the DPoP proof and any access token, fills
 * a Caller and parses the body before it calls the handler through a member pointer. Handlers
 * therefore run one at a time, with the lock held and a body that is always a JSON object. make
 * must come first: it loads or creates the OPAQUE setup that password records depend on. Sign-up,
 * login and refresh end in issue_tokens, which binds both tokens to the caller's key thumbprint.
 */
#include "service.h"

#include <algorithm>

#include "account/strict_json.h"
#include "dpop.h"
#include "service_util.h"

namespace acctsvc {
namespace {

using nlohmann::json;

// What handle must know of a route before it can call the handler: how to match it and whether an
// access token is due.
struct RouteEntry {
    const char* method;
    const char* path;
    bool needs_token;
    bool token_optional = false;  // a token is checked when one comes along
};

// One line without indentation. The replace handler turns invalid UTF-8 into U+FFFD, where the
// default would throw while a reply is being written.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Whether path matches pattern, whose "*" stands for one segment that is not empty and holds no
// "/"; that segment goes to param.
bool matches(std::string_view pattern, std::string_view path, std::string& param) {
    const size_t star = pattern.find('*');
    // A pattern without "*" must match exactly and leaves param untouched.
    if (star == std::string_view::npos) return pattern == path;
    const std::string_view head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    if (path.size() <= head.size() + tail.size() || !path.starts_with(head) || !path.ends_with(tail))
        return false;
    const std::string_view segment = path.substr(head.size(), path.size() - head.size() - tail.size());
    // Keeps "*" to a single segment, so "/v1/devices/a/b/approve" does not match.
    if (segment.find('/') != std::string_view::npos) return false;
    param = std::string(segment);
    return true;
}

}  // namespace

HttpReply problem_reply(int status, const std::string& type) {
    return problem_reply_with(status, json{{"type", type}});
}

// Adds members beside "type", such as retry_after on a 429; the media type marks the body as
// problem details.
HttpReply problem_reply_with(int status, const json& problem) {
    return {status, compact(problem), "application/problem+json"};
}

HttpReply json_reply(const json& value) {
    return {200, compact(value), "application/json"};
}

HttpReply empty_reply() {
    return {204, "", "application/json"};
}

// Returns null with error set when the setup can be neither loaded nor stored. The store is held
// by the service and must outlive it.
std::unique_ptr<Service> Service::make(Store& store, ServiceConfig config, std::string& error) {
    auto seed = store.setting("opaque-oprf-seed");
    auto key = store.setting("opaque-private-key");
    if (seed && key) {
        // A stored pair that does not load is an error and is not replaced: password records made
        // under the old setup would no longer open with a new one.
        auto setup = opaque::server::setup_from(*seed, *key);
        if (!setup) {
            error = "stored password setup is invalid: " + setup.error;
            return nullptr;
        }
        return std::unique_ptr<Service>(new Service(store, std::move(config), std::move(*setup.value)));
    }
    auto fresh = opaque::server::make_setup();
    if (!fresh) {
        error = fresh.error;
        return nullptr;
    }
    const auto& s = *fresh.value;
    // Both halves are written before a Service exists, so no one can register under a setup that
    // would be gone after a restart.
    if (!store.put_setting("opaque-oprf-seed", {s.oprf_seed.data(), s.oprf_seed.data() + s.oprf_seed.size()}) ||
        !store.put_setting("opaque-private-key", {s.private_key.data(), s.private_key.data() + s.private_key.size()})) {
        error = "cannot store the password setup";
        return nullptr;
    }
    return std::unique_ptr<Service>(new Service(store, std::move(config), std::move(*fresh.value)));
}

// The order of checks matters: path, method and size need no shared state and come before the
// lock; proof and token come before the body is parsed, so an unauthenticated caller does not
// reach the parser.
HttpReply Service::handle(const HttpRequest& request, uint64_t now_s) {
    static const struct {
        RouteEntry entry;
        Route route;
    } routes[] = {
        {{"POST", "/v1/auth/signup", false}, &Service::signup_start},
        {{"POST", "/v1/auth/signup/record", false}, &Service::signup_record},
        {{"POST", "/v1/auth/signup/verify", false}, &Service::signup_verify},
        {{"POST", "/v1/auth/signup/totp", false}, &Service::signup_totp},
        {{"POST", "/v1/auth/signup/resend", false}, &Service::signup_resend},
        {{"POST", "/v1/auth/signup/finish", false}, &Service::signup_finish},
        {{"POST", "/v1/auth/password/reset", false}, &Service::reset_start},
        {{"POST", "/v1/auth/password/reset/verify", false}, &Service::reset_verify},
        {{"POST", "/v1/auth/password/reset/finish", false}, &Service::reset_finish},
        {{"POST", "/v1/auth/totp/setup", true}, &Service::totp_setup},
        {{"POST", "/v1/auth/totp/confirm", true}, &Service::totp_confirm},
        {{"POST", "/v1/auth/totp/disable/start", true}, &Service::totp_disable_start},
        {{"POST", "/v1/auth/totp/disable/finish", true}, &Service::totp_disable_finish},
        {{"POST", "/v1/account/delete", true}, &Service::delete_start},
        {{"POST", "/v1/account/delete/finish", true}, &Service::delete_finish},
        {{"GET", "/v1/security-log", true}, &Service::security_log},
        {{"GET", "/v1/notifications", true}, &Service::notifications},
        {{"POST", "/v1/feedback", false, true}, &Service::feedback},
        {{"POST", "/v1/auth/login", false}, &Service::login_start},
        {{"POST", "/v1/auth/login/finish", false}, &Service::login_finish},
        {{"POST", "/v1/auth/login/verify", false}, &Service::login_verify},
        {{"POST", "/v1/auth/refresh", false}, &Service::refresh},
        {{"POST", "/v1/auth/logout", true}, &Service::logout},
        {{"GET", "/v1/me", true}, &Service::me},
        {{"GET", "/v1/keys", true}, &Service::keys_get},
        {{"PUT", "/v1/keys/device", true}, &Service::keys_device_put},
        {{"GET", "/v1/address-book", true}, &Service::book_get},
        {{"PUT", "/v1/address-book", true}, &Service::book_put},
        {{"GET", "/v1/keys/recovery", true}, &Service::recovery_get},
        {{"PUT", "/v1/keys/recovery", true}, &Service::recovery_put},
        {{"POST", "/v1/keys/recovery/unlock", true}, &Service::recovery_unlock},
        {{"GET", "/v1/address-book/events", true}, &Service::events_get},
        {{"GET", "/v1/devices", true}, &Service::devices_get},
        {{"POST", "/v1/devices/*/approve", true}, &Service::device_approve},
        {{"POST", "/v1/devices/*/deny", true}, &Service::device_deny},
        {{"POST", "/v1/devices/*/remove", true}, &Service::device_remove},
        {{"GET", "/v1/address-book/live", true}, &Service::live_get},
        {{"PUT", "/v1/address-book/live/*", true}, &Service::live_put},
        {{"DELETE", "/v1/address-book/live/*", true}, &Service::live_delete},
        {{"GET", "/v1/address-book/pictures/*", true}, &Service::picture_get},
        {{"PUT", "/v1/address-book/pictures/*", true}, &Service::picture_put},
        {{"DELETE", "/v1/address-book/pictures/*", true}, &Service::picture_delete},
        {{"GET", "/v1/network/keys", false}, &Service::network_keys},
        {{"POST", "/v1/sessions", true}, &Service::session_ticket},
        {{"POST", "/v1/sessions/*/report", true}, &Service::session_report},
        {{"POST", "/v1/abuse", true}, &Service::abuse},
        {{"POST", "/v1/network/presence", true}, &Service::presence_ticket},
        {{"POST", "/v1/assistance", false}, &Service::assistance_create},
        {{"POST", "/v1/assistance/inspect", true}, &Service::assistance_inspect},
        {{"GET", "/v1/assistance/*", false}, &Service::assistance_status},
        {{"DELETE", "/v1/assistance/*", false}, &Service::assistance_end},
        {{"POST", "/v1/assistance/*/ready", false}, &Service::assistance_ready},
        {{"GET", "/v1/assistance/*/ready", true}, &Service::assistance_helper_ready},
        {{"POST", "/v1/assistance/*/heartbeat", false}, &Service::assistance_heartbeat},
        {{"POST", "/v1/assistance/*/approve", false}, &Service::assistance_approve},
        {{"POST", "/v1/assistance/*/report", false}, &Service::assistance_report},
        {{"POST", "/v1/assistance/*/claim", true}, &Service::assistance_claim},
        {{"POST", "/v1/auth/qr", false}, &Service::qr_start},
        {{"GET", "/v1/auth/qr/*", false}, &Service::qr_status},
        {{"DELETE", "/v1/auth/qr/*", false}, &Service::qr_cancel},
        {{"POST", "/v1/auth/qr/*/inspect", true}, &Service::qr_inspect},
        {{"POST", "/v1/auth/qr/*/confirm", true}, &Service::qr_confirm},
        {{"POST", "/v1/auth/qr/*/finish", false}, &Service::qr_finish},
    };
    if (request.method == "GET" && request.path == "/v1/auth/qr/capabilities") return qr_capabilities();
    if (request.method == "GET" && request.path == "/v1/assistance/capabilities") return assistance_capabilities();
    std::string param;
    // Also writes the segment for "*" to param as a side effect.
    const auto same_path = [&](const auto& r) { return matches(r.entry.path, request.path, param); };
    // A path that no route knows gives 404; a known path with another method falls through to the
    // 405 below.
    if (std::none_of(std::begin(routes), std::end(routes), same_path))
        return {404, "", "text/plain"};
    // Several routes may share a path and differ in method. same_path runs last on the entry that
    // is found, so param ends up holding that route's segment.
    const auto* found = std::find_if(std::begin(routes), std::end(routes), [&](const auto& r) {
        return same_path(r) && r.entry.method == request.method;
    });
    if (found == std::end(routes)) return problem_reply(405, "method-not-allowed");
    // Refused before the lock is taken, so an oversized body does not hold up other requests.
    if (request.body.size() > kMaxBodyBytes) return problem_reply(413, "too-large");

    // Held until the handler returns. A handler must not call a method that locks mutex_ again,
    // such as ticket_public_key; it uses ticket_key_locked instead.
    std::lock_guard lock(mutex_);
    Caller caller;
    caller.param = param;
    caller.query = request.query;
    caller.ip = request.ip;
    std::optional<std::string_view> token;
    // With token_optional a request without the header goes on unauthenticated, but one that sends
    // the header is held to the full check.
    if (found->entry.needs_token || (found->entry.token_optional && request.authorization)) {
        constexpr std::string_view scheme = "DPoP ";
        // rfind with position 0 is a prefix test; the scheme must match exactly, including its
        // case and the space.
        if (!request.authorization || request.authorization->rfind(scheme, 0) != 0) return problem_reply(401, "unauthorized");
        caller.token_text = request.authorization->substr(scheme.size());
        // A view into caller.token_text, which therefore must not change while token is in use.
        token = caller.token_text;
    }
    // Every route in the table needs a proof, even those without a token, because handlers use its
    // key thumbprint to identify the device.
    if (!request.dpop) return problem_reply(401, "invalid-proof");
    // Built from the configured public base, since the client signs the address it called and not
    // the one this process listens on. The query is not part of it.
    const std::string url = config_.public_base + request.path;
    auto proof = verify_proof(*request.dpop, {request.method, url, token, now_s});
    const int64_t now = static_cast<int64_t>(now_s);
    if (!proof) return problem_reply(401, "invalid-proof");
    // Records the proof's id so that it works once. The cut-off lies one second further back than
    // the past and future allowances together, the full span in which a proof can be valid. The id
    // is claimed before the token is checked, so a refused token uses up the proof too.
    if (!store_.claim_proof(proof.value().jti, now, now - static_cast<int64_t>(kProofPastS + kProofFutureS) - 1)) {
        return problem_reply(401, "invalid-proof");
    }
    caller.thumbprint = proof.value().thumbprint;
    if (token) {
        // Tokens are stored by hash, so the presented text has to be hashed for the lookup.
        caller.token = store_.token("access", util::token_hash(caller.token_text));
        if (!caller.token || caller.token->expires <= now) return problem_reply(401, "unauthorized");
        // A token presented with another device's key: the proof is what is wrong.
        if (caller.token->thumbprint != caller.thumbprint) return problem_reply(401, "invalid-proof");
        // Marks the device as seen at this time, and only after the token has proved to belong to
        // it.
        if (!store_.touch_device(caller.token->account_id, caller.thumbprint, now))
            return problem_reply(500, "internal");
    }
    // An empty object when nothing was sent, so handlers can look up members without checking the
    // type first. A body on a GET is ignored.
    json body = json::object();
    if (request.method != "GET" && !request.body.empty()) {
        auto parsed = account::json_text::parse_strict(request.body);
        // Arrays, strings and numbers are valid JSON but are refused here, because the handlers
        // rely on an object.
        if (!parsed || !parsed->is_object()) return problem_reply(400, "bad-request");
        body = std::move(*parsed);
    }
    return (this->*found->route)(caller, body, now_s);
}

// Builds the profile that both GET "/v1/me" and every token reply carry. nullopt covers a missing
// account, a missing book state and a failed authenticator read.
std::optional<json> Service::me_of(const std::string& account_id, const std::string& thumbprint) {
    const auto account = store_.account_by_id(account_id);
    const auto book = book_state(account_id, thumbprint);
    if (!account || !book) return std::nullopt;
    // The part before "@" serves as the display name.
    const std::string name = account->email.substr(0, account->email.find('@'));
    // The "?" keeps the string non-empty, so reading initials[0] below is valid. A name of "ann"
    // gives "A".
    std::string initials = name.empty() ? "?" : name.substr(0, 1);
    if (initials[0] >= 'a' && initials[0] <= 'z') initials[0] = static_cast<char>(initials[0] - 'a' + 'A');
    json me = json::object();
    me["id"] = account->id;
    me["email"] = account->email;
    me["name"] = name;
    me["initials"] = initials;
    me["address_book"] = *book;
    const auto authenticator = store_.authenticator(account_id);
    // A failed read must not be reported as "not enabled", so the whole profile fails.
    if (authenticator.failed) return std::nullopt;
    const bool enabled = authenticator.value && authenticator.value->enabled;
    me["totp_enabled"] = enabled;
    me["can_disable_totp"] = enabled;
    return me;
}

// The common end of sign-up, login and refresh. The caller has to finish its own checks first;
// nothing about the account is questioned here.
HttpReply Service::issue_tokens(const std::string& account_id, const std::string& thumbprint, uint64_t now_s) {
    // Built before any token is stored, so a failure here leaves no unused tokens behind.
    auto me = me_of(account_id, thumbprint);
    if (!me) return problem_reply(500, "internal");
    const std::string access = util::random_token();
    const std::string refresh_token = util::random_token();
    const int64_t now = static_cast<int64_t>(now_s);
    // Only the hashes reach the store; the plain tokens exist in this reply alone. Both rows carry
    // the thumbprint that handle and refresh compare with the proof's key.
    if (!store_.put_token("access", util::token_hash(access),
                          {account_id, thumbprint, now + static_cast<int64_t>(config_.access_lifetime_s)}) ||
        !store_.put_token("refresh", util::token_hash(refresh_token),
                          {account_id, thumbprint, now + static_cast<int64_t>(config_.refresh_lifetime_s)})) {
        return problem_reply(500, "internal");
    }
    // expires_in is the access token's lifetime in seconds, not a point in time.
    return json_reply({{"access_token", access},
                       {"refresh_token", refresh_token},
                       {"expires_in", config_.access_lifetime_s},
                       {"me", *me}});
}

// Trades a refresh token for a new pair. The route needs no access token, since that may have
// expired, but it does need a proof made with the device's own key.
HttpReply Service::refresh(const Caller& caller, const json& body, uint64_t now_s) {
    const auto presented = util::string_member(body, "refresh_token");
    if (!presented) return problem_reply(400, "bad-request");
    const std::string hash = util::token_hash(*presented);
    const auto row = store_.token("refresh", hash);
    if (!row || row->expires <= static_cast<int64_t>(now_s)) return problem_reply(401, "unauthorized");
    // Checked before the removal, so presenting the token with another key does not use it up for
    // its owner.
    if (row->thumbprint != caller.thumbprint) return problem_reply(401, "invalid-proof");
    // Rotation: the presented token is used up.
    if (!store_.remove_token("refresh", hash)) return problem_reply(500, "internal");
    return issue_tokens(row->account_id, row->thumbprint, now_s);
}

// Ends the session of this key only; tokens that the account holds under other thumbprints stay
// valid.
HttpReply Service::logout(const Caller& caller, const json&, uint64_t) {
    if (!store_.remove_tokens_of(caller.token->account_id, caller.thumbprint)) return problem_reply(500, "internal");
    return empty_reply();
}

HttpReply Service::me(const Caller& caller, const json&, uint64_t) {
    // Asked separately so that a deleted account gives 401; me_of alone could not tell it from a
    // store failure, which is a 500.
    if (!store_.account_by_id(caller.token->account_id)) return problem_reply(401, "unauthorized");
    auto me = me_of(caller.token->account_id, caller.thumbprint);
    if (!me) return problem_reply(500, "internal");
    return json_reply(*me);
}

}  // namespace acctsvc
