// Whether remote help is active, as the host side asks it.
#include "engine/native/assistance.h"

#include "engine/native/state.h"

namespace engine::assistance {

bool active(Engine& engine) {
    if (*engine.local_preparation.lock()) return true;
    if (engine.assistance_starting.load()) return true;
    const std::shared_ptr<Session> current = *engine.assistance.lock();
    return current && current->phase() != Phase::ended;
}

}  // namespace engine::assistance
