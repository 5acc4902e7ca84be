// Starting the agent side and its long-lived task.
#include "mcp/act/batch.h"
#include "mcp/side/start.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "mcp/engine/native_engine.h"
#include "mcp/names.h"
#include "mcp/sessions/files_call.h"
#include "mcp/side/ui_hooks.h"

namespace mcp {
namespace {

namespace asio = boost::asio;

// $HOME counts only when it is an absolute path; an unset, empty or relative one falls through to
// the user database.
std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    // getpwuid_r keeps the entry's texts in this buffer, so pw_dir must be copied into the
    // returned string before the buffer goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with `found` still null means that the user has no entry, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

// The manager is held by value, which keeps it alive across the suspensions; `state` is a
// reference and must outlive the task.
asio::awaitable<void> agent_task(McpState& state, std::shared_ptr<sessions::Agents> agents,
                                 bool enabled) {
    if (enabled) co_await listen(state);
    const auto going = [&state] { return state.finishing.load(); };
    for (;;) {
        // The deadline is counted from now and not from the previous deadline, so a slow tick
        // delays the next one instead of causing a burst.
        const auto next = agents->clock->now() + sessions::Agents::kTick;
        if (co_await agents->clock->wait(state.finished, going, next)) co_return;
        agents->tick();
    }
}

}  // namespace

std::optional<AgentFolders> agent_folders(const shell::Folders& folders) {
    if (!folders.data.ok()) return std::nullopt;
    AgentFolders f;
    f.data = folders.data.path + "/mcp";
    // Home comes before the other folders because their fallbacks are built on it: with home
    // /home/a and no downloads folder, downloads becomes /home/a/Downloads.
    f.home = home_folder();
    f.log = folders.log.ok() ? folders.log.path
                             : f.home + "/.local/state/" + std::string(names::kBundleId);
    f.downloads = folders.downloads.ok() ? folders.downloads.path : f.home + "/Downloads";
    f.cache = folders.cache.ok() ? folders.cache.path : f.home + "/.cache/" + std::string(names::kBundleId);
    return f;
}

void start(StartArgs args) {
    const auto folders = agent_folders(args.app.folders());
    if (!folders) return;
    auto engine = std::make_shared<engine::NativeEngine>(args.engine);
    auto hooks = std::make_shared<UiHooks>(args.app, std::move(args.show_main));
    sessions::Agents::Args made{folders->data, folders->home,  folders->log,
                                folders->downloads, std::string(names::kAppVersion),
                                engine, hooks, args.clock, {}, {}, {}, {}};
    made.run_act = act::run_act;
    made.files_call = sessions::files_call;
    made.cache = folders->cache;
    auto agents = sessions::Agents::create(std::move(made));
    const bool enabled = agents->policy.lock()->enabled;
    // The slot is filled before the task is spawned, since listen_here gives up when it finds no
    // manager. The task then gets the manager read back from the state, which is the first one
    // ever set.
    args.state.set_agents(agents);
    names::write_run_marker();
    // The timers' sleeps are cancellable waits, which want a strand.
    asio::co_spawn(asio::make_strand(args.state.executor()),
                   agent_task(args.state, args.state.agents(), enabled), asio::detached);
}

}  // namespace mcp
