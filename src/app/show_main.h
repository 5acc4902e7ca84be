#pragma once
// Brings the main window forward.
#include "app/shell/shell.h"

namespace app {

// Shows, un-minimizes and focuses the window "main", on the main thread after the jobs posted
// before; nothing when there is no such window. Any thread.
void show_main(shell::Shell& shell);

}  // namespace app
