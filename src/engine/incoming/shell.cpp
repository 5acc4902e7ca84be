// The registered app shell and the fallbacks without one.
#include "engine/incoming/shell.h"

#include <mutex>

#include "engine/native/log.h"

namespace engine::incoming {
namespace {

// Holds one process-wide shell pointer behind a mutex and forwards the host's window calls to it.
// Each call copies the shared_ptr under the lock and uses the shell after the lock is released, so
// a shell replaced meanwhile lives until the call returns, and the shell may call set_shell from
// inside it.
std::mutex g_shell_lock;
std::shared_ptr<Shell> g_shell;

}  // namespace

void set_shell(std::shared_ptr<Shell> shell) {
    std::lock_guard hold(g_shell_lock);
    g_shell = std::move(shell);
}

std::shared_ptr<Shell> current_shell() {
    std::lock_guard hold(g_shell_lock);
    return g_shell;
}

void request_incoming(const nlohmann::json& payload) {
    const auto shell = current_shell();
    const auto failed =
        shell ? shell->request_incoming(payload) : std::optional<std::string>("no request window");
    // The failure ends here in the log: the caller gets no result, and the request stays queued.
    if (failed) log_as(kAppTag, fill("the request window could not be scheduled: {}", {*failed}));
}

nlohmann::json prepare_foreground_incoming(nlohmann::json request) {
    const auto shell = current_shell();
    return shell ? shell->prepare_foreground_incoming(std::move(request)) : request;
}

void close_incoming_for(std::string_view req) {
    if (const auto shell = current_shell()) shell->close_incoming_for(req);
}

bool incoming_presentation_current(std::string_view req, std::string_view revision) {
    const auto shell = current_shell();
    return shell && shell->incoming_presentation_current(req, revision);
}

}  // namespace engine::incoming
