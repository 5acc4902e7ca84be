#pragma once
// The command bodies this program has, attached to the dispatcher in one list.
#include "app/dispatch/dispatcher.h"

namespace app {

// Attaches every body. Rows without one answer "Command {name} not found" until their module
// arrives and adds its line here.
void attach_all(dispatch::Dispatcher& dispatcher);

}  // namespace app
