#pragma once
// The agent state of the tests: an agent taken, its first reports left dirty as "ok" leaves them.
#include "agent_state.h"

namespace agenttest {

inline constexpr uint64_t kT0 = 10'000'000;

inline desk::ah_state with_agent(const char* name = "claude") {
    desk::ah_state s;
    desk::ah_init(&s, 1);
    desk::ah_control(&s, name, nullptr);
    return s;
}

}  // namespace agenttest
