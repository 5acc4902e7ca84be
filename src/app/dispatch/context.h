#pragma once
// What a command may take besides its JSON arguments: the application, the calling window (by
// label) and the four shared states. The assembly fills it once; a null member is a state that is
// not registered, and a command that takes it is refused.
#include "app/updates.h"
#include "engine/native/services.h"
#include "engine/native/view_commands.h"

namespace shell {
class Shell;
}

namespace account {
class Account;
}

namespace mcp {
class McpState;
}

namespace app {
class Application;
}

namespace app::dispatch {

struct Context {
    shell::Shell* shell = nullptr;        // H: windows and the exit request
    shell::AppHandle* app = nullptr;      // H: events, the main-thread hop, folders
    account::Account* account = nullptr;  // A
    Updates* updates = nullptr;           // U
    engine::Binding* binding = nullptr;   // E: the engine state with the application and services
    mcp::McpState* mcp = nullptr;         // M: the agent side
    // Where the views' pictures go: the main window's toolkit window, asked on the main thread.
    engine::MainWindow main_window;
    // The shell's rules (tray, texts, title-bar buttons); null where no desktop runs them.
    Application* application = nullptr;
};

}  // namespace app::dispatch
