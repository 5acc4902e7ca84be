#pragma once
// The agent side's start at the application's set-up: the manager over the engine and the window
// hooks, the run marker, and the agent task that listens when agents are on and runs the
// manager's timers every 5 s for the life of the process.
#include <functional>

#include <boost/asio/any_io_executor.hpp>

#include "app/shell/app_handle.h"
#include "mcp/side/state.h"

namespace engine {
class Engine;
}

namespace mcp {

struct StartArgs {
    shell::AppHandle& app;
    ::engine::Engine& engine;
    McpState& state;
    std::function<void()> show_main;
    std::shared_ptr<sessions::Clock> clock;  // none: the steady clock
};

// Never fails its caller: without a data folder the agent side stays off, silently.
void start(StartArgs args);

// The agent folders from the application's: data/"mcp", the log folder, and home from $HOME,
// else the user database, else empty.
struct AgentFolders {
    std::string data;
    std::string log;
    std::string home;
    std::string downloads;
    std::string cache;
};
std::optional<AgentFolders> agent_folders(const shell::Folders& folders);

}  // namespace mcp
