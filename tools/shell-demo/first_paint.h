#pragma once
// The first paint of a window's page: the page has drawn two animation frames and the X server
// has pixels that are not one flat colour.
#include <functional>

#include "app/shell/gtk/gtk_window.h"

namespace demo {

// Calls `done` on the main thread with the window's X-level picture (null when none came within
// ten seconds); the picture is freed after the call. Call before the view starts loading.
void when_painted(GtkWidget* window, WebKitWebView* view, std::function<void(GdkPixbuf*)> done);
inline void when_painted(shell::gtk::GtkShellWindow* window, std::function<void(GdkPixbuf*)> done) {
    when_painted(window->widget(), window->view(), std::move(done));
}

// True when the picture holds more than one colour.
bool not_flat(GdkPixbuf* picture);

}  // namespace demo
