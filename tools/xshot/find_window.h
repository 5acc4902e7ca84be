#pragma once
// Finding a shown window by the process that owns it (_NET_WM_PID) and its role
// (WM_WINDOW_ROLE), anywhere in the tree (window managers put toplevels into frames).
#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace xshot {

// The first viewable window of process `pid` with role `role`.
std::optional<Window> find_window(Display* display, long pid, const std::string& role);

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME; empty when it has none.
std::string window_title(Display* display, Window window);

}  // namespace xshot
