#pragma once
// What all host contexts of the process share: the desktop picture and the kind of computer.
#include "desk/host_wallpaper.h"

namespace desk {

// The process's desktop picture, made from the facts and pictures of the last host started
// (the Linux ones before any).
HostWallpaper& host_wallpaper();

}  // namespace desk
