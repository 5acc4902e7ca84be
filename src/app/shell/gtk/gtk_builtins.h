#pragma once
// The built-in commands' desktop services on GTK: the URL opener, notifications, the open
// dialog and start at login.
#include "app/shell/autostart.h"
#include "app/shell/builtins.h"
#include "app/shell/gtk/gtk_shell.h"
#include "app/shell/gtk/notifier.h"

namespace shell::gtk {

// `notifier` and `autostart` must outlive the shell's pages.
BuiltinServices desktop_services(GtkShell& shell, Notifier& notifier, const Autostart& autostart);

}  // namespace shell::gtk
