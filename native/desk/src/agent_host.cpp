// The host's agent hooks as the host context calls them. The agent watch is not built yet:
// nothing runs when the agent changes.
#include "host_parts.h"

namespace desk {

void agent_changed(zh*) {}
void agent_send(zh*, const ah_outbox*) {}
void agent_watch_main(zh*, int) {}

}  // namespace desk
