// The account's security log and notifications, and feedback (sent signed in or not).
#include "account/client.h"

namespace account {

// Reads the log and the notification feed through the shared authed call, each with its own
// parser, and sends feedback by a separate path. Feedback works without a sign-in, so it looks for
// a token itself instead of requiring one.
Result<std::vector<security::LogEvent>, Failure> Client::security_log() {
    return authed<std::vector<security::LogEvent>>("GET", "/v1/security-log", nullptr,
                                                   security::read_log);
}

Result<std::vector<security::Notification>, Failure> Client::notifications() {
    return authed<std::vector<security::Notification>>("GET", "/v1/notifications", nullptr,
                                                       security::read_feed);
}

std::optional<Failure> Client::feedback(const std::string& message, bool contact_ok,
                                        const std::string& lang, const std::string& diagnostics) {
    const security::Report report{message, contact_ok, version_, security::platform_name(),
                                  lang,    diagnostics};
    std::optional<std::string> token;
    // Only kUnauthorized means signed out, and the report then goes without a token. Other
    // failures are returned, so a report is not sent as anonymous just because the token could not
    // be fetched.
    if (auto held = token_at(book_generation())) {
        token = std::move(held).value();
    } else if (held.error().code != failure::kUnauthorized) {
        return held.error();
    }
    const nlohmann::ordered_json body = security::to_json(report);
    return api_.call_empty("POST", "/v1/feedback", token, &body);
}

}  // namespace account
