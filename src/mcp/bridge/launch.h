#pragma once
// Starting the application hidden from the bridge.

namespace mcp::launch {

// Starts this very executable with "--hidden" in a session of its own, its standard input, output
// and error on /dev/null and no other descriptor inherited, so that it neither keeps the AI
// client's pipes open nor writes into the bridge's output. True when the process started; the
// caller then waits for its socket.
bool start();

}  // namespace mcp::launch
