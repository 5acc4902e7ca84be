/*
 * Gathers the open, parked and closing views into one list, then closes the entries in that order,
 * blocking on each before the next is begun. The list holds shared pointers, so an entry outlives
 * its lock and the engine's containers may change meanwhile.
 */
#include "engine/assistance/close_outgoing.h"

#include <utility>
#include <vector>

#include "engine/native/view_close.h"

namespace engine::assistance {

std::optional<std::string> close_outgoing(Binding& binding) {
    Engine& engine = binding.engine;
    // Each lock only while copying.
    std::vector<std::pair<std::string, std::shared_ptr<ViewShared>>> listed;
    {
        auto views = engine.views.lock();
        for (const auto& [id, view] : *views) listed.emplace_back(id, view.shared);
    }
    {
        auto retired = engine.retired_views.lock();
        for (const auto& view : *retired)
            if (view.shared) listed.emplace_back(view.shared->view_id, view.shared);
    }
    {
        auto closing = engine.closing_views.lock();
        for (const auto& close : *closing)
            if (close) listed.emplace_back(close->id, close->shared);
    }
    const base::Timer& timer = timer_of(binding.services.get());
    for (const auto& [id, shared] : listed) {
        // Null means there is nothing to wait for.
        const auto close = begin_view_close(binding, id, nullptr, true, shared);
        if (!close) continue;
        const auto outcome = close->wait(timer, kCloseWaitUs);
        // Two layers: no outcome is the timeout, an outcome holding text is the close's own error.
        if (!outcome) return std::string(kClosePending);
        if (*outcome) return *outcome;
    }
    return std::nullopt;
}

}  // namespace engine::assistance
