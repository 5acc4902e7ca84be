#pragma once
// What later parts of the application plug into the shell's rules: remote help's say over closing
// and quitting, the agent server's start, and the in-app updates' state.
#include <functional>

namespace app {

struct AssistanceHooks {
    // Closing the main window: true when a remote-help session runs (it has then been asked to
    // end, and the window hides once it has).
    std::function<bool()> cancel_on_close = [] { return false; };
    // An exit request: true cancels it (a session runs and has begun to end).
    std::function<bool()> exit_requested = [] { return false; };
    // Whether a session is active; the application fills it from the engine's state.
    std::function<bool()> active = [] { return false; };
    // Asks a running session to end.
    std::function<void()> request_end = [] {};
};

struct SetupHooks {
    // Starts the agent server once the event loop runs; empty: none yet.
    std::function<void()> start_agents;
};

}  // namespace app
