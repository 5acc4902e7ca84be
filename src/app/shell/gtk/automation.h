#pragma once
// The test switch ZENTRA_AUTOMATION: WebKit's WebDriver may then drive the program's own views
// (test builds only; elsewhere the switch reads as unset and nothing changes).
#include <webkit2/webkit2.h>

namespace shell::gtk {

class GtkShell;

// True when the switch is set and not empty.
bool automation_switch();

// Lets automation sessions attach to `context` (call as soon as the context is made) and answers
// a session's request for a view with the view of "main".
void allow_automation(WebKitWebContext* context, GtkShell& shell);

}  // namespace shell::gtk
