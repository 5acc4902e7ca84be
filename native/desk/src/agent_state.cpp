// The agent state's calls as the host context makes them. The agent rules are not built yet: no
// agent is ever taken, so every injected event may be posted and nothing is the stop key.
#include "agent_state.h"

namespace desk {

void ah_init(ah_state* s, int32_t allowed) {
    *s = ah_state{};
    s->allowed = allowed != 0;
}

int32_t ah_set_allowed(ah_state* s, int32_t allowed) {
    s->allowed = allowed != 0;
    return s->allowed;
}

int32_t ah_active(const ah_state*) {
    return 0;
}

int32_t ah_control(ah_state*, const char*, ah_outbox*) {
    return 0;
}

int32_t ah_event_ok(const ah_state*, uint64_t, int32_t) {
    return 1;
}

int32_t ah_stop_combo(uint8_t, uint32_t) {
    return 0;
}

}  // namespace desk
