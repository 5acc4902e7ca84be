// The host's stop, the engine-wide stop, and the lookup of the running host by commands.
#include "desk/zh.h"
#include "engine/incoming.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/host_start.h"
#include "engine/native/view_close.h"

namespace engine {

// Stops the host, begins the close of the views and finds the running host for commands. stop_host
// empties the slot first, so later lookups find no host, and free_host then works on a host it
// alone owns. Its order matters: the context pointer is cleared under native_calls, which waits
// for a call in progress and makes later ones read null, before the native host is stopped.
void free_host(Engine& engine, Host host) {
    HostShared& shared = *host.shared;
    incoming::retire(shared);
    {
        std::lock_guard calls(shared.native_calls);
        *shared.host.lock() = nullptr;
    }
    (void)zn_ep_retire(zh_ep(host.handle), 0);
    if (zh_stop_checked(host.handle) != 0) {
        if (shared.assistance) shared.assistance->native_stop_failed();
        engine.retired_hosts.lock()->push_back(std::move(host));
        return;
    }
    if (shared.assistance) shared.assistance->native_stopped();
}

void stop_host(Engine& engine) {
    // The host lock is let go at the end of this statement, so the slow native stop does not hold
    // up commands waiting for the slot.
    std::optional<Host> host = std::exchange(*engine.host.lock(), std::nullopt);
    if (host) free_host(engine, std::move(*host));
}

void stop(Binding& binding) {
    stop_host(binding.engine);
    std::vector<std::shared_ptr<ViewShared>> views;
    for (const auto& [id, view] : *binding.engine.views.lock()) views.push_back(view.shared);
    for (const auto& view : *binding.engine.retired_views.lock()) views.push_back(view.shared);
    // Not waited for: a view whose close still runs does not hold up the stop.
    for (const auto& shared : views)
        (void)assistance::begin_view_close(binding, shared->view_id, nullptr, true, shared);
}

bool views_closed(Engine& engine) {
    // The guards last until the whole expression ends, so the locks are taken in this order and
    // held together.
    return engine.views.lock()->empty() && engine.retired_views.lock()->empty() &&
           engine.closing_views.lock()->empty() && engine.view_threads.load() == 0;
}

Result<nlohmann::json> with_host(Engine& engine,
                                 const std::function<Result<nlohmann::json>(HostShared&)>& step) {
    if (assistance::active(engine)) return Error{"temporary_identity_busy"};
    auto slot = engine.host.lock();
    if (!*slot) return Error{std::string(kHostNotStarted)};
    // The step runs with the slot locked and must not lock engine.host itself, as the mutex is not
    // recursive.
    return step(*(*slot)->shared);
}

Result<HostShared*> with_host(Engine& engine) {
    HostShared* shared = nullptr;
    auto found = with_host(engine, [&](HostShared& s) -> Result<nlohmann::json> {
        // Only the address is noted; the null JSON is a filler that lets this form share the
        // other's checks.
        shared = &s;
        return nlohmann::json(nullptr);
    });
    if (!found) return Error{found.error()};
    return shared;
}

}  // namespace engine
