#pragma once
// The clipboards of an X desktop through GTK 3 (halvane_platform_linux). GTK must be initialised
// and its main loop must be the main thread's: make and use them there only.
#include <memory>
#include <string>

#include "platform/clipboard.h"

namespace platform {

// The X selection `selection` ("CLIPBOARD" when empty; "XdndSelection" is the drags') of GDK's
// default display; nothing without a display. Needs the XFixes extension, which tells of every
// new owner.
std::unique_ptr<Clipboard> make_gtk_clipboard(const std::string& selection);

}  // namespace platform
