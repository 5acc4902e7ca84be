#pragma once
// The receiver's watch: the status watch follows the service every 3 seconds (installs the
// helper's claim and says ready, sends heartbeats, ends or expires the session, tells the windows)
// and the lease watch ends an active session whose pill stopped renewing its lease.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/assistance_receiver.h"
#include "base/timer.h"
#include "engine/assistance/session.h"
#include "engine/native/state.h"

namespace engine::assistance {

inline constexpr uint64_t kStatusWatchUs = 3'000'000;
inline constexpr uint64_t kLeaseWatchUs = 1'000'000;

// The service calls of the watch; by default the session's receiver.
struct WatchService {
    std::function<account::Result<account::assistance::Status, account::Failure>()> poll;
    std::function<void(const account::assistance::ClaimFacts&)> ready;
    std::function<void()> heartbeat;
    static WatchService of(const std::shared_ptr<Session>& session);
};

struct WatchRoad {
    Engine& engine;
    shell::AppHandle& app;
    const base::Timer& timer;
    // The plain end scoped to the session, and the end for expiry; both return at once.
    std::function<void(std::shared_ptr<Session>)> end_scoped;
    std::function<void(std::shared_ptr<Session>)> expired;
    // Installs the claim under the endpoint lock of the host running for the session; true when
    // the gate took it. Empty: the engine's host slot and its endpoint.
    std::function<bool(const std::shared_ptr<Session>&, const account::assistance::ClaimFacts&)>
        install;
};

enum class WatchNext { again, stop };

// One pass of the status watch, given what the poll answered.
WatchNext status_pass(const WatchRoad& road, const std::shared_ptr<Session>& session,
                      const WatchService& service);
// One check of the lease watch.
WatchNext lease_check(const WatchRoad& road, const std::shared_ptr<Session>& session);

// The claim installation under the engine's host lock and the host's endpoint lock.
bool install_on_host(Engine& engine, const std::shared_ptr<Session>& session,
                     const account::assistance::ClaimFacts& facts);

// The two loops, each blocking its thread between passes on the road's timer.
void run_status_watch(const WatchRoad& road, std::shared_ptr<Session> session,
                      WatchService service);
void run_lease_watch(const WatchRoad& road, std::shared_ptr<Session> session);

}  // namespace engine::assistance
