// The view's live-session mark: release and renewal, both best effort and logged.
#include "engine/native/view_lease.h"

#include <thread>

#include "engine/native/log.h"
#include "engine/native/state.h"

namespace engine {

void live_release(account::Client& client, const std::optional<std::string>& computer,
                  const std::string& lease) {
    if (!computer) return;
    if (auto failed = client.live_release(*computer, lease))
        log_as(kAppTag, "live: not released (" + failed->code + "), it goes by itself");
}

void keep_lease(Engine& engine, std::shared_ptr<account::Client> client, std::string computer,
                std::string lease, std::shared_ptr<account::live::SessionSignals> signals) {
    ++engine.view_threads;
    try {
        std::thread([&engine, client = std::move(client), computer = std::move(computer),
                     lease = std::move(lease), signals = std::move(signals)] {
            client->live_keep_active(computer, lease, *signals,
                                     [](const std::string& line) { log_as(kAppTag, line); });
            --engine.view_threads;
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the mark lapses at the service by itself.
        --engine.view_threads;
    }
}

}  // namespace engine
