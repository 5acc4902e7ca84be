// The windows' services from the engine: its log, its shown-request reports and its indicator check.
#include "app/dispatch/engine_windows.h"

#include "engine/incoming/shown.h"
#include "engine/native/assistance.h"
#include "engine/native/log.h"

namespace app::dispatch {

// The callbacks built here hold the runtime and the engine by reference, so both must outlive the
// returned object and any job it has queued.
std::shared_ptr<DesktopIncoming> install_engine_windows(shell::Shell& shell, shell::AppHandle& handle,
                                                        Runtime& runtime, engine::Engine& engine) {
    incoming_window::Services services{
        shell, handle, [](std::string_view text) { engine::log_as("web", text); },
        [&runtime, &engine](std::string req, std::string revision) {
            // The job may run after this callback has returned, so it owns both strings by move.
            // Its result is dropped, since nobody waits for it.
            runtime.blocking().submit([&engine, req = std::move(req), rev = std::move(revision)] {
                (void)engine::incoming::request_shown(engine, req, rev);
            });
        },
        [&engine](const std::string& req, const std::string& revision) {
            // The same report made in the caller's own thread, for a caller that needs the answer
            // before it goes on.
            return engine::incoming::request_shown(engine, req, revision);
        }};
    return install_desktop_incoming(std::move(services),
                                    [&engine](const std::optional<std::string>& id, bool closing) {
                                        return engine::assistance::assistance_indicator_valid(
                                            engine, id, closing);
                                    });
}

}  // namespace app::dispatch
