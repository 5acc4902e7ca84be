// Live marks as client requests: slots, hold, release, the list and the renewal of a session.
#include "account/client.h"

namespace account {

// Places, renews, releases and lists the marks that show a computer in live use. Hold and release
// derive a slot from the book key and the computer id, and the request path carries that slot
// instead of the id; the list maps slots back to the ids the caller knows. The plain forms use the
// generation current at the call, while the _at forms stay tied to the one passed in.
// live_keep_active waits before its first renewal, so the first mark has to come from a separate
// hold.
Result<std::string, Failure> Client::live_slot(std::string_view computer) {
    auto key = book_key();
    if (!key) return key.error();
    return crypto::live_slot(key.value(), computer);
}

std::optional<Failure> Client::live_hold(std::string_view computer, bool agent,
                                         std::string_view lease) {
    return live_hold_at(book_generation(), computer, agent, lease);
}

std::optional<Failure> Client::live_release(std::string_view computer, std::string_view lease) {
    return live_release_at(book_generation(), computer, lease);
}

std::optional<Failure> Client::live_hold_at(uint64_t generation, std::string_view computer,
                                            bool agent, std::string_view lease) {
    // Without a book key there is no slot, and the call fails before a request is made.
    auto slot = live_slot(computer);
    if (!slot) return slot.error();
    const nlohmann::ordered_json body = live::hold_body(agent, lease);
    return authed_empty_at(generation, "PUT", live::path(slot.value()), &body);
}

std::optional<Failure> Client::live_release_at(uint64_t generation, std::string_view computer,
                                               std::string_view lease) {
    auto slot = live_slot(computer);
    if (!slot) return slot.error();
    const nlohmann::ordered_json body = live::release_body(lease);
    return authed_empty_at(generation, "DELETE", live::path(slot.value()), &body);
}

Result<std::vector<live::LiveSession>, Failure> Client::live_list(
    const std::vector<std::string>& computers) {
    auto key = book_key();
    if (!key) return key.error();
    // Slots are computed for the caller's ids so that marks can be matched to them. An id listed
    // twice gives the same slot, and emplace keeps the first entry.
    std::map<std::string, std::string> computer_of_slot;
    for (const auto& id : computers) computer_of_slot.emplace(crypto::live_slot(key.value(), id), id);
    auto marks = authed<std::vector<live::Mark>>("GET", "/v1/address-book/live", nullptr,
                                                 live::read_marks);
    if (!marks) return marks.error();
    return live::of_book(marks.value(), computer_of_slot);
}

void Client::live_keep_active(std::string_view computer, std::string_view lease,
                              live::Signals& signals, const live::Log& log) {
    // Read once, outside the loop, so the renewals belong to the identity that started the session
    // and not to a later one.
    const uint64_t generation = book_generation();
    for (;;) {
        // Each wait counts from the end of the previous renewal.
        const live::Wake wake = signals.wait(clock_.now_us() + live::kRenewUs);
        // Another identity: the mark is not ours to touch any more; it lapses by itself.
        if (book_generation() != generation) return;
        // Tested after the generation, so a stop that arrives once the identity has changed sends
        // no release.
        if (wake == live::Wake::stop) {
            if (auto failed = live_release_at(generation, computer, lease))
                log("live: not released (" + failed->code + "), it goes by itself");
            return;
        }
        // A failed renewal does not end the loop; the next wake tries again. The agent flag is
        // read anew at each renewal, so a change of it goes out with the next hold.
        if (auto failed = live_hold_at(generation, computer, signals.agent(), lease))
            log("live: not renewed (" + failed->code + ")");
    }
}

}  // namespace account
