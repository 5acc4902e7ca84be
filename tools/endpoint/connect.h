#pragma once
// The viewer's way to its host, shared by the plain viewer and the one that shows the picture:
// the password from standard input and the connect call.
#include <string>

#include "desk/zv.h"
#include "options.h"
#include "zn/zn.h"

namespace tool {

// The first line of standard input; the caller wipes it.
std::string read_password();
void wipe(std::string& s);

// A viewer context's configuration from the command line, with these callbacks.
ViewerConfig viewer_config(const Options& o, void* user, zv_status_fn status, zv_session_fn session,
                           zv_event_fn event);

// Asks the endpoint to connect to the target: 0, or 2 after printing why not. Wipes the password.
int connect_viewer(zn_ep* ep, const Options& o, std::string& password);

}  // namespace tool
