#pragma once
// The one way an assistance ends, whatever asked for it: the gate revoked, the temporary host
// stopped and waited for, the guest folder removed, the temporary identity ended, the gate ended,
// the pill hidden, the windows told and the service told in the background. Also the release of a
// start's local preparation, and the pill's lease renewal and the state object the UI reads.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "engine/assistance/local_preparation.h"
#include "engine/assistance/off_thread.h"
#include "engine/assistance/session.h"
#include "engine/native/state.h"

namespace engine::assistance {

// What the end reaches beyond the engine; the application fills it, tests give stand-ins.
struct EndRoad {
    Engine& engine;
    shell::AppHandle& app;
    // Runs a blocking step off the calling thread and resumes with its answer.
    BlockingRunner blocking;
    // Starts a step in the background and returns at once.
    std::function<void(std::function<void()>)> background;
    std::function<void(const std::string& assistance_id)> hide_pill;
    std::function<void()> hide_main;
    EndIdentity end_identity;
    // The "temporary-assistance" folder in the application's cache; none when unresolvable.
    std::function<std::optional<std::string>()> guest_root;
};

enum class EndVariant { plain, expiry };

// The current session as the receiver's own; null without one.
std::shared_ptr<Session> current(Engine& engine);

// The session a report names: the current one with that id, else the first archived one.
std::shared_ptr<Session> reportable(Engine& engine, std::string_view id);

// The end. scoped: only that session, and nothing once it is no longer current; null: the current
// session, after releasing a start's local preparation. None on success, else the first failing
// step's error, leaving the session in phase ending for a later end to retry.
boost::asio::awaitable<std::optional<std::string>> end(const EndRoad& road,
                                                       std::shared_ptr<Session> scoped,
                                                       EndVariant variant);

// The host status an end sends: no host runs, the permissions as this computer grants them now.
nlohmann::json stopped_host_status(const std::string& assistance_id);

// Wipes the preparation's folder and ends its identity, then clears the engine's slot.
std::optional<std::string> release_local_preparation(const EndRoad& road);
// Removes the guest folder; an empty path is nothing to remove.
std::optional<std::string> wipe_current_directory(const EndRoad& road, const std::string& folder,
                                                  const std::string& local_name);

// The assistance state object: {"state": "idle"}, {"state": "ending"} while a preparation exists,
// or the current session's, with the status of the host running for it.
nlohmann::json status(Engine& engine);
// The pill's lease renewal: none, or "assistance-indicator-unavailable" (not the visible pill),
// "assistance-not-found" (no session) or "assistance-stale".
std::optional<std::string> renew_indicator(Engine& engine, bool from_visible_pill,
                                           std::string_view id);

}  // namespace engine::assistance
