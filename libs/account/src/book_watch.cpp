// The book watch task's loop.
#include "account/book_watch.h"

#include <algorithm>

namespace account {
namespace {

constexpr uint64_t kMaxBackoffS = 30;

}  // namespace

void run_book_watch(const BookWatchHooks& hooks, uint64_t generation) {
    uint64_t backoff = 1;
    for (;;) {
        // Asked for again each round, so the loop ends once the hook has no client; the shared
        // pointer keeps this one alive during the call.
        const std::shared_ptr<Client> client = hooks.client();
        if (!client) return;
        const auto failed = client->book_events_at(generation, [&](const events::Event& event) {
            hooks.emit(events::interface_name(event), events::payload(event));
        });
        if (!failed) {
            backoff = 1;
            continue;
        }
        if (failed->code == failure::kUnauthorized || failed->code == failure::kDevicePending)
            break;
        hooks.sleep(backoff);
        // Failures in a row wait 1, 2, 4, 8, 16 and then 30, as 32 is cut to the cap; a good round
        // starts again at 1.
        backoff = std::min(backoff * 2, kMaxBackoffS);
    }
    if (const std::shared_ptr<Client> client = hooks.client()) client->end_book_watch(generation);
}

}  // namespace account
