#pragma once
// The application's toolkit side on GTK: the tray icon with the mark from the cache folder, the
// main window's shortcuts, the engine log.
#include "app/application.h"
#include "app/shell/folders.h"
#include "app/shell/gtk/gtk_shell.h"

namespace app::gtk {

// `application` is asked for the shortcuts' items; it is read at each shortcut, so it may be set
// after this call.
Desktop gtk_desktop(shell::gtk::GtkShell& shell, const shell::Folders& folders,
                    Application* const& application);

}  // namespace app::gtk
