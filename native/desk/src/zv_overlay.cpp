// The agent overlay on the picture view.
#include "zv_overlay.h"

namespace desk {

void agent_on(ZVView&, bool, bool) {}
void agent_at(ZVView&, int, int, bool) {}

}  // namespace desk
