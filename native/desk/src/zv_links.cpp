// The viewer's parts that are not built yet, as calls that do nothing.
#include "zv_links.h"

#include "desk/zv.h"

namespace desk {

void agent_named(ZVView&, const char*) {}

}  // namespace desk
