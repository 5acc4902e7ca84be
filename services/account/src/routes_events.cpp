// The account's change events: the stream route, and what the other routes publish to it.
#include "service.h"

namespace acctsvc {

HttpReply Service::events_get(const Caller& caller, const nlohmann::json&, uint64_t) {
    const std::string& account = caller.token->account_id;
    const auto own = store_.book_copy(account, caller.thumbprint);
    const auto any = store_.has_book_copies(account);
    if (own.failed || !any) return problem_reply(500, "internal");
    // Without a copy the stream is open only during set-up, when no device holds one.
    if (*any && !own.value) return problem_reply(403, "device-pending");
    auto stream = events_.open(account);
    if (!stream) return problem_reply(429, "rate-limited");
    HttpReply reply{200, "", "text/event-stream"};
    // The stream is handed over to the reply, whose body stays empty.
    reply.events = std::move(stream);
    return reply;
}

// The event carries no data, so a listener has to fetch the list again.
void Service::devices_changed(const std::string& account_id) {
    events_.publish(account_id, event_block("devices", "{}"));
}

// Version 5, for example, is sent as {"version":5}.
void Service::book_changed(const std::string& account_id, int64_t version) {
    events_.publish(account_id,
                    event_block("book", "{\"version\":" + std::to_string(version) + "}"));
}

}  // namespace acctsvc
