// The presence ticket: fetched from the service, cached while more than a minute of it is left.
#include "account/client.h"
#include "account/presence_ticket.h"

namespace account {

Result<std::vector<uint8_t>, Failure> Client::presence_ticket() {
    const uint64_t now = clock_.now_us();
    {
        std::lock_guard lock(presence_mutex_);
        if (presence_ticket_ && presence_ticket_->expires_us > now + presence::kReuseMarginUs)
            return presence_ticket_->ticket;
    }
    const uint64_t generation = book_generation();
    Authed request = authed_send_at(generation, "POST", "/v1/network/presence", nullptr);
    if (request.token_failure) return *request.token_failure;
    std::optional<presence::PresenceTicket> ticket;
    if (request.sent) {
        if (auto value = json_text::parse_strict(request.sent.value().body))
            ticket = presence::read_presence_ticket(*value);
    }
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    if (!request.sent) return request.sent.error();
    if (!ticket) return Failure(failure::kNetwork);
    // A lifetime of any size must not wrap the clock.
    const uint64_t lifetime_s = std::min(ticket->expires_in, kMaxLifetimeS);
    std::lock_guard lock(presence_mutex_);
    presence_ticket_ = CachedPresence{ticket->ticket, now + lifetime_s * 1'000'000};
    return std::move(ticket->ticket);
}

void Client::forget_presence_ticket() {
    std::lock_guard lock(presence_mutex_);
    presence_ticket_.reset();
}

}  // namespace account
