// The account's own records: its security log and notifications, feedback (with or without a
// sign-in), and the deletion of the account with everything it owns.
#include "account/b64_field.h"
#include "service.h"
#include "service_util.h"

namespace acctsvc {
namespace {

using nlohmann::json;

// Serves an account's log and notifications, takes in feedback and deletes accounts. It also holds
// the helpers that record events: log_event writes each event to the log and copies the kinds that
// notified accepts to the notifications, and signed_in builds on it. Deletion takes two calls:
// delete_start issues a password challenge under the kind "delete", and delete_finish looks it up
// under the same kind, checks the proof and the second factor, and removes the stored account
// before the state kept in memory.
constexpr size_t kMaxMessageBytes = 16 * 1024;
constexpr size_t kMaxDiagnosticsBytes = 1024 * 1024;

// Serves both lists. Notifications leave the address out, since log_event stores them with an
// empty one.
json entries(const std::vector<LogRow>& rows, bool with_ip) {
    json out = json::array();
    for (const LogRow& row : rows) {
        json entry = {{"id", row.id},
                      {"kind", row.kind},
                      {"at", util::utc_text(row.at)},
                      {"device", row.device}};
        if (with_ip) entry["ip"] = row.ip;
        out.push_back(std::move(entry));
    }
    return out;
}

// The kinds the account's devices show as notifications.
bool notified(std::string_view kind) {
    for (const char* shown : {"device-pending", "device-approved", "device-denied", "device-recovered",
                              "password-reset", "totp-failed", "login-throttled", "delete-failed"})
        if (kind == shown) return true;
    return false;
}

}  // namespace

void Service::log_event(const std::string& account_id, const std::string& kind,
                        const Caller& caller, const std::string& device, uint64_t now_s) {
    // The notification below reuses this row's time, so both entries of one event agree, but it
    // gets an id of its own.
    const LogRow row{util::random_uuid(), kind, static_cast<int64_t>(now_s), caller.ip, device};
    // The event itself has happened; a log that cannot be written does not undo it.
    (void)store_.add_log(account_id, row);
    if (notified(kind))
        (void)store_.add_notification(account_id, {util::random_uuid(), kind, row.at, "", device});
}

void Service::signed_in(const std::string& account_id, const Caller& caller,
                        const std::string& device, uint64_t now_s) {
    log_event(account_id, "login", caller, device, now_s);
    // Each sign-in is a new helper session for remote help; refreshes keep it.
    (void)store_.put_helper_session(account_id, caller.thumbprint, util::random_uuid());
    // A pending device is one without its own book copy on an account that already has some. If
    // either lookup fails, nothing is logged, so a store error cannot raise a false notice; the
    // first device of an account, with no copies yet, raises none either.
    const auto own = store_.book_copy(account_id, caller.thumbprint);
    const auto any = store_.has_book_copies(account_id);
    if (!own.failed && !own.value && any && *any) log_event(account_id, "device-pending", caller, device, now_s);
    devices_changed(account_id);
}

// An unknown device and one that cannot be read both give an empty name, so callers can pass the
// result on without a check.
std::string Service::device_name(const std::string& account_id, const Caller& caller) {
    const auto device = store_.device(account_id, caller.thumbprint);
    return device.value ? device.value->name : std::string();
}

HttpReply Service::security_log(const Caller& caller, const json&, uint64_t) {
    const auto rows = store_.log_of(caller.token->account_id);
    if (!rows) return problem_reply(500, "internal");
    return json_reply({{"events", entries(*rows, true)}});
}

HttpReply Service::notifications(const Caller& caller, const json&, uint64_t) {
    const auto rows = store_.notifications_of(caller.token->account_id);
    if (!rows) return problem_reply(500, "internal");
    return json_reply({{"notifications", entries(*rows, false)}});
}

HttpReply Service::feedback(const Caller& caller, const json& body, uint64_t now_s) {
    Feedback f;
    const auto message = util::string_member(body, "message");
    // contact_ok has to be a real boolean: a missing value is refused and not taken as a no. The
    // members read with value_or below are optional and become empty strings.
    const auto contact = body.find("contact_ok");
    if (!message || contact == body.end() || !contact->is_boolean())
        return problem_reply(400, "bad-request");
    f.message = *message;
    f.contact_ok = contact->get<bool>();
    f.app_version = util::string_member(body, "app_version").value_or("");
    f.platform = util::string_member(body, "platform").value_or("");
    f.lang = util::string_member(body, "lang").value_or("");
    f.diagnostics = util::string_member(body, "diagnostics").value_or("");
    if (f.message.size() > kMaxMessageBytes || f.diagnostics.size() > kMaxDiagnosticsBytes)
        return problem_reply(413, "too-large");
    // Feedback sent without a sign-in has no token and is stored with an empty account id.
    f.account_id = caller.token ? caller.token->account_id : "";
    f.created = static_cast<int64_t>(now_s);
    if (!store_.put_feedback(f)) return problem_reply(500, "internal");
    return empty_reply();
}

HttpReply Service::delete_start(const Caller& caller, const json& body, uint64_t now_s) {
    return password_challenge(caller, body, "delete", json::object(), now_s);
}

HttpReply Service::delete_finish(const Caller& caller, const json& body, uint64_t now_s) {
    const auto pending_id = util::string_member(body, "pending");
    const auto ke3 = util::b64_member(body, "ke3");
    if (!pending_id || !ke3) return problem_reply(400, "bad-request");
    const std::string account_id = caller.token->account_id;
    // The kind has to match the one delete_start used, or the challenge is not found.
    const auto pending = store_.take_pending("delete", *pending_id);
    // A challenge of another account gets the same answer as a missing one, so the reply does not
    // tell that it exists. The expiry second itself is already too late: a challenge expiring at
    // 500 is refused at 500.
    if (!pending || pending->account_id != account_id ||
        pending->expires <= static_cast<int64_t>(now_s))
        return problem_reply(404, "not-found");
    // The second factor is only looked at once the password proof has opened, so a wrong password
    // never reaches that check.
    const auto refused = !ke3_opens(*pending, *ke3) ? problem_reply(401, "invalid-credentials")
                                                    : second_factor(account_id, body, now_s);
    if (refused) {
        log_event(account_id, "delete-failed", caller, device_name(account_id, caller), now_s);
        return *refused;
    }
    // The stored account goes first. If that fails, the marks, limits and open streams stay as
    // they were and the account keeps working.
    if (!store_.remove_account(account_id)) return problem_reply(500, "internal");
    live_.forget(account_id);
    limiter_.forget(account_id);
    events_.close(account_id);
    return empty_reply();
}

}  // namespace acctsvc
