#pragma once
// The main window's key shortcuts through a GTK accelerator group.
#include <functional>
#include <string>
#include <vector>

#include "app/application.h"

typedef struct _GtkWidget GtkWidget;

namespace app::gtk {

// Replaces the shortcuts of `window` (a GtkWindow); `chosen` gets a shortcut's id.
void set_shortcuts(GtkWidget* window, const std::vector<Shortcut>& shortcuts,
                   std::function<void(const std::string& id)> chosen);

}  // namespace app::gtk
