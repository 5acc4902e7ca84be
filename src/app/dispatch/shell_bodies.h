#pragma once
// The shell's own commands: the page's localized texts for the title and tray, and the title-bar
// buttons the page draws.
#include "app/dispatch/call.h"

namespace app::dispatch {

Result set_shell_texts(Call& call);
Result window_button(Call& call);

}  // namespace app::dispatch
