#pragma once
// Choosing files and folders, and where to save a file, with the desktop's chooser (GtkFileChooserNative: a portal where
// one runs, GTK's own dialog otherwise). Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_handle.h"

typedef struct _GtkWindow GtkWindow;

namespace shell::gtk {

struct OpenDialog {
    std::string title;
    bool directory = false;
    bool multiple = false;
};

// Shows the chooser over `parent` and calls `done` with the chosen paths (empty when
// cancelled) once the user has answered.
void open_dialog(GtkWindow* parent, const OpenDialog& options,
                 std::function<void(std::vector<std::string>)> done);

// Shows the save chooser over `parent`: the proposed name, one filter, and a question before an
// existing file is replaced. `done` gets the chosen path, or nothing when cancelled.
void save_dialog(GtkWindow* parent, const SaveDialog& options,
                 std::function<void(std::optional<std::string>)> done);

}  // namespace shell::gtk
