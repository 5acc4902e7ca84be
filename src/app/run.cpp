// The desktop application assembled on GTK and WebKitGTK.
#include "app/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "account/keychain.h"
#include "account/state.h"
#include "app/application.h"
#include "app/config.h"
#include "app/dispatch/assistance_roads.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/book_bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/dispatch/engine_windows.h"
#include "app/dispatch/runtime.h"
#include "app/gtk/desktop.h"
#include "app/gtk/host_platform.h"
#include "app/hooks.h"
#include "app/shell/assets.h"
#include "app/shell/autostart.h"
#include "app/updates/updater.h"
#include "app/shell/gtk/gtk_builtins.h"
#include "app/shell/gtk/gtk_shell.h"
#include "app/shell/gtk/gtk_window.h"
#include "app/shell/gtk/notifier.h"
#include "app/show_main.h"
#include "app/startup.h"
#include "app/updates.h"
#include "base/clock.h"
#include "desk/linux_viewer.h"
#include "desk/place.h"
#include "engine/assistance/session.h"
#include "engine/native/assistance.h"
#include "engine/native/host_start.h"
#include "engine/native/log.h"
#include "engine/native/services.h"
#include "engine/native/state.h"
#include "mcp/bridge/main.h"
#include "mcp/names.h"
#include "mcp/side/start.h"

namespace app {
namespace {

// The shared state objects, in their order of registration.
struct States {
    std::unique_ptr<account::Account> account;
    Updates updates;
    // Built before mcp_sink and mcp in the registration step; run_shell dereferences it unchecked,
    // so that step must have run first.
    std::unique_ptr<engine::Engine> engine;
    std::shared_ptr<engine::McpState> mcp_sink;  // the engine's road to the agent manager
    std::unique_ptr<mcp::McpState> mcp;
};

// Everything that outlives a single start-up step. It sits in run's frame, and the steps, the
// shell callbacks and the posted set-up all reach it by reference.
struct Program {
    std::vector<std::string> args;
    std::string cwd;
    std::unique_ptr<shell::SingleInstance> instance;
    std::unique_ptr<shell::Autostart> autostart;
    States states;
    // Empty until run_shell fills in start_agents, which is why set_up tests it before the call.
    SetupHooks setup_hooks;
    AssistanceHooks assistance;
    std::optional<config::Config> configuration;
};

std::string working_dir() {
    char buffer[4096] = "";
    // An empty string stands for a directory that cannot be read or whose path does not fit the
    // buffer; start-up goes on with it.
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Takes the single-instance claim and passes along the arguments and directory of this start.
// Without a temporary folder the outcome stays failed and p.instance stays null, while run_shell
// calls listen on p.instance without a test, so it needs a claim that produced one.
shell::SingleInstance::Claim claim(Program& p) {
    shell::SingleInstance::Claim outcome = shell::SingleInstance::Claim::failed;
    const auto dir = mcp::names::temp_dir();
    if (!dir) return outcome;
    p.instance = shell::SingleInstance::claim(*dir, std::string(config::kIdentifier),
                                              {p.args, p.cwd}, outcome);
    return outcome;
}

std::unique_ptr<shell::Autostart> make_autostart(const Program&) {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Only an absolute XDG_CONFIG_HOME counts. With XDG_CONFIG_HOME=conf and HOME=/home/u the
    // folder is /home/u/.config, the same as when the variable is unset or empty.
    const std::string folder = config_home && *config_home == '/'
                                   ? config_home
                                   : std::string(home ? home : "") + "/.config";
    // In an install layout the entry names the current version's link, so an update keeps it.
    return std::make_unique<shell::Autostart>(folder, updates::launch_path());
}

shell::WindowOptions main_window(const config::DeclaredWindow& declared) {
    shell::WindowOptions o;
    o.label = declared.label;
    o.page = declared.page;
    o.title = declared.title;
    o.size = {declared.width, declared.height};
    o.min_size = {declared.min_width, declared.min_height};
    o.centred = declared.centred;
    // Set here and not copied from the declaration, so creating the window puts nothing on the
    // screen; showing it is a separate step.
    o.visible = false;
    o.resizable = declared.resizable;
    o.file_drop = declared.file_drop;
    o.client_side_decoration = true;
    return o;
}

// SIGINT and SIGTERM ask to exit; a second one ends the process at once.
void watch_signals(shell::gtk::GtkShell& shell) {
    // The callback has no captures and its one data pointer carries the signal number, so the
    // shell and the count are statics. The count is shared: SIGINT followed by SIGTERM is already
    // two.
    static shell::gtk::GtkShell* target = nullptr;
    static int received = 0;
    target = &shell;
    for (const int sig : {SIGINT, SIGTERM}) {
        // GLib runs the callback from the main loop and not inside the signal handler, so it may
        // call into the shell. stop_engine keeps iterating the same default context, so a second
        // signal is also noticed during its wait.
        g_unix_signal_add(
            sig,
            +[](gpointer signal) -> gboolean {
                // Follows the shell convention for a process ended by a signal: SIGINT (2) gives
                // 130 and SIGTERM (15) gives 143. _exit runs no destructors or exit handlers, so
                // nothing can hold the process back.
                if (++received > 1) _exit(128 + GPOINTER_TO_INT(signal));
                target->request_exit(0);
                return G_SOURCE_CONTINUE;
            },
            GINT_TO_POINTER(sig));
    }
}

// The set-up hook, once the loop runs.
void set_up(Program& p, const shell::Folders& folders, Application& application) {
    // The client may be null, and a cache folder that could not be had is skipped, so neither
    // stops the rest of the set-up.
    if (auto client = p.states.account->client(); client && folders.cache.ok())
        client->set_cache_dir(folders.cache.path);
    engine::start_log(folders);
    // The log is started above, ahead of the agents, and the application gets the arguments last,
    // when the other parts are up.
    if (p.setup_hooks.start_agents) p.setup_hooks.start_agents();
    if (folders.cache.ok()) (void)fp_install(folders.cache.path.c_str());
    application.start(p.args);
}

// Stops the engine and gives the views' closes up to five seconds, so that their session
// reports get written.
void stop_engine(engine::Binding& binding) {
    engine::stop(binding);
    // The steady clock keeps the limit at five seconds even when the system time is changed
    // meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The blocking iteration below returns only when some source is ready. This tick wakes it
    // every 20 ms, so the deadline and views_closed are looked at again even when no other event
    // arrives.
    const guint tick = g_timeout_add(
        20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!engine::views_closed(binding.engine) && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
}

// Builds the shell and all that hangs on it as locals, runs the loop, then takes things down in a
// fixed order. Callbacks hold references to these locals, so they may run only while this frame
// exists.
int run_shell(Program& p) {
    platform::GlibExecutor executor;
    desk::zv_use_platform(desk::linux_viewer_platform(executor));
    gtk::use_gtk_host_platform(executor);
    dispatch::Runtime runtime(4);
    auto services = std::make_shared<engine::Services>();
    // Holds a bare pointer to the account. It stays good after this function, because the account
    // is released at the end and never destroyed.
    services->account_client = [account = p.states.account.get()] { return account->client(); };
    services->keychain = std::make_shared<account::keychain::OsAccess>();
    services->runtime = runtime.executor();
    services->app_id = std::string(config::kIdentifier);
    services->mcp = p.states.mcp_sink;

    const auto folders = shell::system_folders();
    // The web storage goes under the data folder, or under the temporary folder when there is no
    // usable data folder.
    const std::string storage =
        (folders.data.ok() ? folders.data.path : *mcp::names::temp_dir()) + "/webview";
    shell::gtk::GtkShell shell(halvane_ui_assets(), executor, storage);
    shell::gtk::Notifier notifier(executor);
    shell::install_builtins(shell, shell::gtk::desktop_services(shell, notifier, *p.autostart));
    engine::Binding binding{shell, *p.states.engine, services};

    // A copy is completed here and moved into the application; the hooks in p are left as they
    // were.
    AssistanceHooks assistance = p.assistance;
    assistance.active = [&engine = *p.states.engine] { return engine::assistance::active(engine); };
    // Closing and quitting end a running assistance first.
    dispatch::Context reach;
    // Only these four fields are set. The application cannot be among them: its constructor takes
    // the hooks that are built from these roads, so the roads must exist first.
    reach.shell = &shell;
    reach.app = &shell;
    reach.account = p.states.account.get();
    reach.binding = &binding;
    const auto roads = dispatch::roads_of(reach, runtime.blocking(), runtime.executor());
    assistance.request_end = [roads] { engine::assistance::request_end(roads); };
    assistance.exit_requested = [roads] { return engine::assistance::assistance_exit_requested(roads); };
    assistance.cancel_on_close = [roads] { return engine::assistance::assistance_cancel_on_close(roads); };
    // The desktop is an argument of the application's constructor and is itself given this
    // pointer, so the pointer starts null and is set right after construction. The desktop must
    // not need the application before then.
    Application* current = nullptr;
    Application application(shell, executor, gtk::gtk_desktop(shell, folders, current),
                            std::string(config::kIdentifier), std::move(assistance));
    current = &application;
    application.install_handlers();
    dispatch::Dispatcher dispatcher(
        {.shell = &shell,
         .app = &shell,
         .account = p.states.account.get(),
         .updates = &p.states.updates,
         .binding = &binding,
         .mcp = p.states.mcp.get(),
         .main_window = [&shell] { return shell::gtk::toolkit_window(shell, "main"); },
         .application = &application},
        runtime);
    // Commands are attached before the dispatcher becomes the bridge's handler, and that happens
    // before the window is created, so the page's first call already finds its command.
    attach_all(dispatcher);
    // Captures this frame by reference although p outlives it, so the hook must not be called once
    // run_shell has returned. Only set_up calls it here, from the running loop.
    p.setup_hooks.start_agents = [&] {
        mcp::start({.app = shell,
                    .engine = *p.states.engine,
                    .state = *p.states.mcp,
                    .show_main = [&shell] { show_main(shell); },
                    .clock = nullptr});
    };
    dispatch::install_engine_windows(shell, shell, runtime, *p.states.engine);
    shell.bridge().set_handler(dispatcher.handler());
    shell.create_window(main_window(p.configuration->main));
    p.instance->listen([&shell, &application](shell::Handover h) {
        // The hand-over is moved into a task for the main thread, since the application is driven
        // from there and the listener need not be.
        shell.post_main([&application, h = std::move(h)] { application.on_handover(h); });
    });
    watch_signals(shell);
    // Queued now and run once the loop turns, so the window, the bridge and the listener are in
    // place before set_up begins.
    shell.post_main([&] { set_up(p, folders, application); });

    const int status = shell.run();
    // No hand-over may reach the shell while it goes.
    p.instance.reset();
    // Comes while the shell, the binding and the runtime still exist, because closing the views
    // needs the main context to go on turning. The agents' state is finished next, and the
    // runtime's threads are joined after both.
    stop_engine(binding);
    p.states.mcp->finish();
    runtime.join();
    // The book watch threads run on detached: they emit to nothing from here on, and the account
    // state they read stays for the life of the process.
    dispatch::close_book_watches();
    // Releasing the pointer keeps Program's destructor from deleting the account. The static keeps
    // it reachable, so a leak checker does not report it.
    static const auto* const kept = p.states.account.release();
    (void)kept;
    // The GTK platform was given this frame's executor, so the default one goes back before the
    // executor is destroyed.
    gtk::use_default_host_platform();
    return status;
}

}  // namespace

// Fills in the steps and leaves their order and the choice between bridge and desktop to start.
// The lambdas refer to p, which lives until start returns.
int run(const std::vector<std::string>& args) {
    Program p;
    p.args = args;
    p.cwd = working_dir();
    StartupSteps steps;
    steps.bridge = mcp::bridge::main_with;
    // The argument is ignored: claim reads p.args and p.cwd, which were set above.
    steps.claim_instance = [&p](const std::vector<std::string>&) { return claim(p); };
    steps.add_builtins = [&p] { p.autostart = make_autostart(p); };
    steps.register_states = [&p] {
        p.states.account = account::Account::from_env();
        p.states.engine = std::make_unique<engine::Engine>(base::SystemClock::instance());
        // The sink must exist before the agents' state, which is constructed from it; run_shell
        // hands the same sink to the engine's services.
        p.states.mcp_sink = std::make_shared<engine::McpState>();
        p.states.mcp = std::make_unique<mcp::McpState>(p.states.mcp_sink);
    };
    // The handlers go onto the shell as soon as it is built (run_shell), before its first window.
    steps.install_handlers = [] {};
    steps.build_configuration = [&p] {
        p.configuration = config::build();
        // A main window without a label makes this step fail, since the rest of the program finds
        // that window by its label.
        return !p.configuration->main.label.empty();
    };
    // gtk_init_check reports a display that cannot be opened, where gtk_init would end the
    // process, so start can still answer with an error.
    steps.open_display = [] { return gtk_init_check(nullptr, nullptr) != FALSE; };
    steps.run_shell = [&p] { return run_shell(p); };
    // The text goes through %s, so a percent sign in it is printed and not read as a format.
    steps.error_line = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    return start(args, steps);
}

}  // namespace app
