// The host's answers to the agent's clipboard texts, as the agent reads them.
#include <cstring>

#include "base/utf8.h"
#include "desk/zv_agent.h"
#include "zv_context.h"

int32_t zv_agent_clip_said(zv* v, char* buffer, size_t capacity) {
    std::lock_guard lock(v->agent_mu);
    if (!v->clip_set_fresh) return -1;
    if (capacity == 0 || buffer == nullptr) return 0;
    // The agent's JSON writer refuses a split character: cut back to a whole one.
    const size_t n = base::utf8_prefix(v->clip_set, capacity - 1);
    std::memcpy(buffer, v->clip_set, n);
    buffer[n] = '\0';
    return 0;
}
