#pragma once
// Showing a file selected in the desktop's file manager, through the FileManager1 service on the
// session bus (the interface that Nautilus, Dolphin, Nemo, Caja and Thunar serve).
#include <optional>
#include <string>

namespace shell {

// Calls org.freedesktop.FileManager1.ShowItems with the path's file URI and waits for the reply.
// The path must be absolute; its bytes are sent as they are (escaped in the URI), whatever their
// encoding. An error text when there is no session bus, no file manager answers, or the path is
// not absolute.
std::optional<std::string> show_in_file_manager(const std::string& path);

}  // namespace shell
