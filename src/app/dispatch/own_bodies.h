#pragma once
// The commands the dispatcher answers itself: the exit request, the close-to-tray flag, the page's
// log line and the four probes by which the pages learn which families this program serves.
#include "app/dispatch/call.h"

namespace app::dispatch {

Result quit_app(Call& call);
Result set_close_to_tray(Call& call);
Result debug_log(Call& call);
Result engine_config(Call& call);
Result engine_permissions(Call& call);
Result auth_config(Call& call);
Result status_config(Call& call);

}  // namespace app::dispatch
