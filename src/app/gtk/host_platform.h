#pragma once
// The host platform of the application: its main-thread work runs on GTK's main loop, which the
// application runs, instead of on a thread executor whose loop nobody would run.
#include "platform/executor.h"

namespace app::gtk {

// Makes the C start build every host context on the Linux platform over `executor` (the GLib
// executor of GTK's main loop), with the GTK clipboard. `executor` outlives every host context;
// use_default_host_platform undoes it.
void use_gtk_host_platform(platform::Executor& executor);
void use_default_host_platform();

}  // namespace app::gtk
