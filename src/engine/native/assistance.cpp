// Whether remote help is active, and the end of the session a host serves, as the host side asks.
#include "engine/native/assistance.h"

#include <boost/asio/post.hpp>

#include "engine/assistance/session.h"
#include "engine/native/services.h"
#include "engine/native/state.h"

namespace engine::assistance {

bool active(Engine& engine) {
    if (*engine.local_preparation.lock()) return true;
    if (engine.assistance_starting.load()) return true;
    // The pointer is copied and the lock let go at the end of this statement, so phase() is called
    // without it, and the copy keeps the session alive meanwhile.
    const std::shared_ptr<Session> current = *engine.assistance.lock();
    return current && current->phase() != Phase::ended;
}

bool assistance_indicator_valid(Engine& engine, const std::optional<std::string>& id,
                                bool closing) {
    const std::shared_ptr<Session> current = *engine.assistance.lock();
    if (!current) return !id;
    const Phase phase = current->phase();
    if (!id) return phase == Phase::ended;
    if (*id != current->id()) return false;
    {
        // By now the assistance lock is released, so the two locks are not held together. A host
        // that serves another session, or none, rules the id out even when it is the current one;
        // without a host this check passes.
        auto slot = engine.host.lock();
        if (*slot && (*slot)->shared && (*slot)->shared->assistance != current) return false;
    }
    if (closing) return phase == Phase::ended;
    return phase != Phase::ending && phase != Phase::ended;
}

void request_end_scoped(HostShared& shared, std::shared_ptr<Session> session) {
    if (!session) return;
    if (shared.services && shared.services->runtime) {
        // The posted handler owns the session, so it lives until the runtime gets to it, and the
        // caller returns before the end is asked for.
        boost::asio::post(shared.services->runtime, [s = std::move(session)] { s->end_request(); });
    } else {
        session->end_request();
    }
}

}  // namespace engine::assistance
