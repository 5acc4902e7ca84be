// The book watch on this client: one watch per identity generation, and one pass over the
// account's event stream.
#include "account/client.h"

namespace account {
namespace {

// One minute in microseconds, the unit of clock_.now_us().
constexpr uint64_t kSilenceUs = 60'000'000;
constexpr std::string_view kEventsPath = "/v1/address-book/events";

}  // namespace

// An empty optional means this generation is already being watched, which is not a failure. A
// newer generation simply replaces the older one in watched_.
Result<std::optional<uint64_t>, Failure> Client::begin_book_watch_at(uint64_t generation) {
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    std::lock_guard lock(watch_mutex_);
    if (watched_ == generation) return std::optional<uint64_t>();
    watched_ = generation;
    return std::optional<uint64_t>(generation);
}

Result<std::optional<uint64_t>, Failure> Client::begin_book_watch_owned(std::string_view owner) {
    auto generation = book_owner_generation(owner);
    if (!generation) return generation.error();
    return begin_book_watch_at(generation.value());
}

// Clears only its own generation, so a late end from an old watch cannot cancel the one that
// replaced it.
void Client::end_book_watch(uint64_t generation) {
    std::lock_guard lock(watch_mutex_);
    if (watched_ == generation) watched_.reset();
}

// Reads the stream until it ends, fails, falls silent or the identity changes. An unauthorized
// answer is retried once with a new token.
std::optional<Failure> Client::book_events_at(
    uint64_t generation, const std::function<void(const events::Event&)>& on_event) {
    auto token = token_at(generation);
    if (!token) return token.error();
    std::optional<Failure> ended;  // why the pass itself stopped reading
    events::StreamReader reader;
    uint64_t last_chunk_us = clock_.now_us();
    const Api::Sink sink = [&](std::string_view chunk) {
        last_chunk_us = clock_.now_us();
        std::vector<events::Event> got;
        if (!reader.feed(chunk, got)) {
            ended = Failure(failure::kNetwork);
            return false;
        }
        for (const events::Event& event : got) {
            // Checked for each event, not each chunk: if the identity changes after the first of
            // three events, the other two are not delivered.
            auto guard = book_generation_guard(generation);
            if (!guard) {
                ended = guard.error();
                return false;
            }
            on_event(event);
        }
        return true;
    };
    // Every chunk restarts the count, even one that completes no event. With the last chunk at 10
    // s, this turns false at 70 s.
    const Api::KeepOn keep_on = [&] { return clock_.now_us() - last_chunk_us < kSilenceUs; };
    auto failed = api_.stream(kEventsPath, token.value(), sink, keep_on);
    if (failed && failed->code == failure::kUnauthorized) {
        forget_access(token.value(), generation);
        token = token_at(generation);
        if (!token) return token.error();
        // Restarted so that time spent getting the new token does not count as silence.
        last_chunk_us = clock_.now_us();
        failed = api_.stream(kEventsPath, token.value(), sink, keep_on);
    }
    // The sink's own reason comes first, since the stream may report the stop it asked for as a
    // different failure.
    if (ended) return ended;
    if (failed) return failed;
    auto guard = book_generation_guard(generation);
    if (!guard) return guard.error();
    return std::nullopt;
}

}  // namespace account
