// The agent's facts the viewer asks the host for: the focused field, the element tree and the
// keyboard layouts. Not built yet: the viewer gets no answer.
#include "host_parts.h"

namespace desk {

void field_ask(zh*, const std::string&) {}
void inspect_ask(zh*, const std::string&) {}
void select_layout(zh*, const std::string&) {}
void layout_ask(zh*, const std::string&, const std::string&) {}

}  // namespace desk
