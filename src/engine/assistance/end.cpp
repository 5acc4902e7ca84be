/*
 * Ends a session in ordered steps while holding the assistance_start lock, so a second end waits
 * and then reads the phase the first one left. The steps that can fail come first and return at
 * once; only when they have all passed does the gate become ended and are the windows and the
 * service told. A repeated end therefore redoes the teardown after a failure, but only the notices
 * after a success. The state queries copy shared pointers out of the engine's locked slots and
 * work on the copies.
 */
#include "engine/assistance/end.h"

#include <algorithm>

#include "engine/assistance/owned_directory.h"
#include "engine/native/host_start.h"
#include "engine/native/host_status.h"

namespace engine::assistance {
namespace {

const std::string kCleanupFailed = "assistance-key-cleanup-failed";

// Takes the session's host out of the slot, else out of the retired hosts, stops it and waits
// until no native host of the session is left. Blocks.
std::optional<std::string> stop_task(Engine& engine, Session& session) {
    std::optional<Host> host;
    {
        auto slot = engine.host.lock();
        // Matched by the session's address, so a host that belongs to another session or to none
        // stays in the slot.
        if (*slot && (*slot)->shared && (*slot)->shared->assistance.get() == &session)
            host = std::exchange(*slot, std::nullopt);
    }
    if (!host) {
        auto retired = engine.retired_hosts.lock();
        const auto it = std::find_if(retired->begin(), retired->end(), [&](const Host& h) {
            return h.shared && h.shared->assistance.get() == &session;
        });
        if (it != retired->end()) {
            host = std::move(*it);
            retired->erase(it);
        }
    }
    if (host) {
        session.native_stopping();
        free_host(engine, std::move(*host));
    }
    // Also reached when neither place held a host: a retry after a failed stop finds both empty,
    // yet must still wait for what the earlier try took out.
    return session.wait_native_stop();
}

// The service is told the end; the status it answers says until when a report can be made.
void service_end(const std::shared_ptr<Session>& session) {
    const auto& receiver = session->service();
    if (!receiver) return;
    (void)receiver->end();
    // Polled whatever the end call answered, since its result is dropped.
    auto polled = receiver->poll();
    if (polled && polled.value().report_until) session->note_report_until(*polled.value().report_until);
}

}  // namespace

std::shared_ptr<Session> current(Engine& engine) {
    // The lock lasts for this statement only; the returned pointer keeps the session alive if the
    // slot is changed afterwards.
    return *engine.assistance.lock();
}

std::shared_ptr<Session> reportable(Engine& engine, std::string_view id) {
    if (auto session = current(engine); session && session->id() == id) return session;
    const auto archive = engine.assistance_sessions.lock();
    for (const auto& archived : *archive) {
        if (archived && archived->id() == id) return archived;
    }
    return nullptr;
}

nlohmann::json stopped_host_status(const std::string& assistance_id) {
    HostStatus s;
    s.assistance_id = assistance_id;
    s.address_mode = "rotating";
    s.incoming_mode = "on-request";
    s.permissions = own_permissions();
    return to_json(s);
}

std::optional<std::string> wipe_current_directory(const EndRoad& road, const std::string& folder,
                                                  const std::string& local_name) {
    if (folder.empty()) return std::nullopt;
    const auto root = road.guest_root ? road.guest_root() : std::nullopt;
    // An unknown root counts as a failure and not as nothing to do, because a folder was named and
    // may still be on disk.
    if (!root) return kCleanupFailed;
    return owned_directory::remove(*root, folder, local_name);
}

std::optional<std::string> release_local_preparation(const EndRoad& road) {
    // Copied out so that the slot is not locked during the disk work. Both failures below leave
    // the slot filled, which lets a later call repeat the release.
    const std::shared_ptr<LocalPreparation> prep = *road.engine.local_preparation.lock();
    if (!prep) return std::nullopt;
    if (auto failed = wipe_current_directory(road, prep->folder(), prep->local_name())) return failed;
    if (auto failed = prep->end_identity(road.end_identity)) return failed;
    auto slot = road.engine.local_preparation.lock();
    // Cleared only if it still holds the preparation released here; one put in meanwhile is kept.
    if (*slot == prep) slot->reset();
    return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> end(const EndRoad& road,
                                                       std::shared_ptr<Session> scoped,
                                                       EndVariant variant) {
    Engine& engine = road.engine;
    if (!scoped) {
        // Done before waiting for the lock below, which another end may hold through a slow stop:
        // the request is visible and the current session revoked without that delay.
        engine.assistance_end_requested.store(true);
        if (auto now_current = current(engine)) now_current->revoke();
    }
    auto held = co_await engine.assistance_start.lock();
    if (!scoped) {
        if (auto failed = release_local_preparation(road)) co_return failed;
    }
    const std::shared_ptr<Session> session = current(engine);
    if (!session) {
        if (engine.assistance_close_requested.load() && road.hide_main) road.hide_main();
        co_return std::nullopt;
    }
    // Compared only under the lock, because the session may have been replaced while this call
    // waited.
    if (scoped && scoped != session) co_return std::nullopt;

    const Phase phase = session->phase();
    const bool finished = phase == Phase::ended;
    // For example, an expiry in phase claimed marks the session and goes through the whole
    // teardown, while in phase ended it skips to the notices.
    if (variant == EndVariant::expiry && !finished) {
        // A running session is not cut by an expiry.
        if (phase == Phase::active) co_return std::nullopt;
        session->mark_expired();
    }
    if (!finished) {
        session->revoke();
        // Holds the session by value, so it lives as long as the blocking step does.
        std::function<std::optional<std::string>()> stop = [&engine, session] {
            return stop_task(engine, *session);
        };
        std::optional<std::string> stopped;
        bool completed = true;
        try {
            auto waiting = road.blocking(std::move(stop));
            stopped = co_await std::move(waiting);
        } catch (...) {
            // A throw becomes an error text like any other failed step, so the phase stays ending
            // and the end can be retried.
            completed = false;
        }
        if (!completed) co_return std::string("assistance-stop-failed");
        if (stopped) co_return stopped;
        // Must follow the stop: until that has waited for the native host, the folder may still be
        // in use.
        if (auto failed = wipe_current_directory(road, session->folder(), session->local_name()))
            co_return failed;
        if (auto failed = session->end_identity(road.end_identity)) co_return failed;
        // Last of the steps that can be retried; from here on a repeated end treats the session as
        // finished.
        session->gate().stopped();
    }
    if (road.hide_pill) road.hide_pill(session->id());
    if ((session->window_closed() || engine.assistance_close_requested.load()) && road.hide_main)
        road.hide_main();
    road.app.emit("engine-host", stopped_host_status(session->id()));
    // Sent to the background so that a slow service delays neither the state event below nor the
    // release of the lock. The captured pointer keeps the session alive until then.
    if (road.background) road.background([session] { service_end(session); });
    road.app.emit("assistance-state", session->status(std::nullopt));
    co_return std::nullopt;
}

nlohmann::json status(Engine& engine) {
    // A preparation wins over a current session, so the UI reads ending even if both exist.
    if (*engine.local_preparation.lock()) return {{"state", "ending"}};
    const std::shared_ptr<Session> session = current(engine);
    if (!session) return {{"state", "idle"}};
    std::optional<nlohmann::json> host;
    {
        auto slot = engine.host.lock();
        // A host running for something else is left out, and the session's status is then built
        // without one.
        if (*slot && (*slot)->shared && (*slot)->shared->assistance == session)
            host = to_json((*slot)->shared->status());
    }
    return session->status(host);
}

std::optional<std::string> renew_indicator(Engine& engine, bool from_visible_pill,
                                           std::string_view id) {
    if (!from_visible_pill) return std::string("assistance-indicator-unavailable");
    const std::shared_ptr<Session> session = current(engine);
    if (!session) return std::string("assistance-not-found");
    return session->renew_indicator(id);
}

}  // namespace engine::assistance
