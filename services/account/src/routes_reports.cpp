// Session reports, abuse reports about a viewer's host ticket, and presence tickets.
#include "account/sessions.h"
#include "base/base64.h"
#include "service.h"
#include "service_util.h"
#include "ticket.h"

namespace acctsvc {
namespace {

using nlohmann::json;

// Seconds. A ticket made at 1000 expires at 1300, and the client is told the same 300 as
// expires_in.
constexpr uint64_t kPresenceLifetimeS = 300;

}  // namespace

HttpReply Service::session_report(const Caller& caller, const json& body, uint64_t) {
    // Another account's session is answered as no session at all.
    const auto owner = store_.session_account(caller.param);
    // A failed lookup is answered like an unknown session.
    if (!owner || *owner != caller.token->account_id) return problem_reply(404, "not-found");
    const auto report = account::sessions::read_report(body);
    if (!report) return problem_reply(400, "bad-request");
    // Stores the parsed report written out again, not the body as it was sent.
    if (!store_.put_report(caller.param, account::sessions::to_json(*report).dump()))
        return problem_reply(500, "internal");
    return empty_reply();
}

// Accepts a report only about a host ticket that the store has on record. The claimed text is
// optional, but if the member is there it must be a string; null is refused as well.
HttpReply Service::abuse(const Caller& caller, const json& body, uint64_t now_s) {
    const auto ticket = util::b64_member(body, "host_ticket");
    std::optional<std::string> claimed;
    if (const auto it = body.find("claimed"); it != body.end()) {
        if (!it->is_string()) return problem_reply(400, "bad-request");
        claimed = it->get<std::string>();
    }
    if (!ticket || ticket->empty()) return problem_reply(400, "bad-request");
    // Tickets are looked up by their digest, while put_abuse below receives the ticket itself.
    const auto issued = store_.host_ticket_session(util::digest_hex(*ticket));
    if (issued.failed) return problem_reply(500, "internal");
    if (!issued.value) return problem_reply(404, "not-found");
    if (!store_.put_abuse(caller.token->account_id, *ticket, claimed, static_cast<int64_t>(now_s)))
        return problem_reply(500, "internal");
    return empty_reply();
}

HttpReply Service::presence_ticket(const Caller&, const json&, uint64_t now_s) {
    // Must succeed before ticket_sk_ is dereferenced below.
    if (!ticket_key_locked()) return problem_reply(500, "internal");
    rendezvous::Ticket ticket;
    ticket.expires_s = now_s + kPresenceLifetimeS;
    ticket.flags = rendezvous::kTicketForPresence;
    const auto bytes = rendezvous::make_ticket(ticket, *ticket_sk_);
    return json_reply(json{{"ticket", base::to_base64(bytes)}, {"expires_in", kPresenceLifetimeS}});
}

}  // namespace acctsvc
