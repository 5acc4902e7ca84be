#pragma once
// The picture view on GTK 3 (in halvane_platform_gtk): a GtkDrawingArea laid over the window's
// content through a GtkOverlay. A window whose child is not an overlay gets one wrapped around
// that child. The window handle passed to attach is a GtkWindow*. Files dragged out of it to a
// program that only takes file lists are saved first into private folders in `cache_folder`
// (empty: the application's folder in the user's cache folder), removed with the widget.
#include <memory>
#include <string>

#include "platform/view_widget.h"

namespace platform {

std::unique_ptr<ViewWidget> make_gtk_view_widget(std::string cache_folder = {});

}  // namespace platform
