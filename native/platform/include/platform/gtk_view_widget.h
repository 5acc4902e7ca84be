#pragma once
// The picture view on GTK 3 (in halvane_platform_gtk): a GtkDrawingArea laid over the window's
// content through a GtkOverlay. A window whose child is not an overlay gets one wrapped around
// that child. The window handle passed to attach is a GtkWindow*.
#include <memory>

#include "platform/view_widget.h"

namespace platform {

std::unique_ptr<ViewWidget> make_gtk_view_widget();

}  // namespace platform
