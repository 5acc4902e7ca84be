#pragma once
// The bridge's view of the application: its socket and whether its process lives.
#include <string>

#include "mcp/bridge/env.h"

namespace mcp::conn {

// True when the marker file names, as a decimal process id from 1 to 2147483647 (white space
// around it and a leading "+" allowed), a process that signal 0 reaches.
bool app_alive(const std::string& marker);

// One attempt to connect a Unix stream socket at `path`; a connected socket is kept only when the
// process serving it runs as this user.
bridge::Ports::Attempt connect_unix(const std::string& path);

}  // namespace mcp::conn
