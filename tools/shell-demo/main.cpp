// halvane-shell-demo: the desktop shell alone, with the embedded web UI in the window "main".
//
//   halvane-shell-demo --csp              print the content policy of "/index.html" on one line
//   halvane-shell-demo --screenshot FILE  show "main", write an X-level PNG of it after its first
//                                         paint, print "first-paint-ms N" and exit 0
//   halvane-shell-demo [ARG...]           run as the one instance (named app.halvane.shell-demo)
//                                         and print "handover: ARG..." for every second launch;
//                                         a second launch hands over its arguments and exits 0
//
// HALVANE_INSTANCE_DIR replaces the user's private folder for the instance's lock and socket.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/shell/autostart.h"
#include "app/shell/gtk/gtk_builtins.h"
#include "app/shell/gtk/gtk_shell.h"
#include "app/shell/gtk/gtk_window.h"
#include "app/shell/single_instance.h"
#include "mcp/names.h"
#include "tools/shell-demo/first_paint.h"

namespace {

// Set during static initialisation, so the printed time also covers the instance claim, GTK's
// start and the window's creation.
const auto g_start = std::chrono::steady_clock::now();

shell::WindowOptions main_window(bool visible) {
    const auto c = config::build();
    shell::WindowOptions o;
    o.label = c.main.label;
    o.page = c.main.page;
    o.title = c.main.title;
    o.size = {c.main.width, c.main.height};
    o.min_size = {c.main.min_width, c.main.min_height};
    o.centred = c.main.centred;
    o.visible = visible;
    o.file_drop = c.main.file_drop;
    return o;
}

std::string join(const std::vector<std::string>& args, size_t from) {
    std::string out;
    // The separator goes before each item but the first: {"demo", "a", "b"} from 1 gives "a b". A
    // start past the end gives an empty string.
    for (size_t i = from; i < args.size(); ++i) out += (i > from ? " " : "") + args[i];
    return out;
}

bool has(const std::vector<std::string>& args, const std::string& flag) {
    // Starts at 1 to skip the program's own path.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == flag) return true;
    return false;
}

int screenshot(shell::gtk::GtkShell& shell, const std::string& file) {
    auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(shell.create_window(main_window(true)));
    // Stays 1 unless a picture was saved, so a run that ends before the callback also reports
    // failure.
    int status = 1;
    // Registered before shell.run() because the callback is driven by the main loop. It captures
    // locals by reference, which works as this function stays in run() until the exit is
    // requested.
    demo::when_painted(w, [&](GdkPixbuf* picture) {
        // A null picture short-circuits the save, so a timeout and a failed write share the error
        // branch.
        if (picture && gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr)) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - g_start);
            std::printf("first-paint-ms %lld\n", static_cast<long long>(ms.count()));
            status = 0;
        } else {
            std::fprintf(stderr, "halvane-shell-demo: no picture of the window\n");
        }
        shell.request_exit(status);
    });
    shell.run();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // Answered before the instance claim and GTK's start, so it needs neither a display nor a
    // private folder and does not disturb a running instance.
    if (has(args, "--csp")) {
        std::printf("%s\n", shell::page_policy(halvane_ui_assets()).c_str());
        return 0;
    }
    std::string file;
    // Stopping one short of the end leaves a trailing --screenshot without a file ignored. If the
    // flag is repeated, the last one wins.
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--screenshot") file = args[i + 1];

    const char* dir_env = std::getenv("HALVANE_INSTANCE_DIR");
    const auto dir = dir_env ? std::optional<std::string>(dir_env) : mcp::names::temp_dir();
    if (!dir) {
        std::fprintf(stderr, "halvane-shell-demo: no private folder for the instance lock\n");
        return 1;
    }
    char cwd[4096] = "";
    (void)!getcwd(cwd, sizeof cwd);
    shell::SingleInstance::Claim claim;
    // Claimed before GTK starts, so a second launch can hand over its arguments and leave without
    // opening the display. This also holds for --screenshot: while another instance runs, its
    // arguments are handed over and no picture is taken here.
    auto instance =
        shell::SingleInstance::claim(*dir, "app.halvane.shell-demo", {args, cwd}, claim);
    if (claim == shell::SingleInstance::Claim::handed_over) return 0;
    if (claim != shell::SingleInstance::Claim::primary) {
        std::fprintf(stderr, "halvane-shell-demo: %s\n",
                     claim == shell::SingleInstance::Claim::no_answer
                         ? "the running instance did not answer"
                         : "cannot claim the instance lock");
        return 1;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "halvane-shell-demo: cannot open the display\n");
        return 1;
    }
    platform::GlibExecutor executor;
    // The web view's data goes under the user's data folder, or under the instance folder when
    // that one cannot be determined.
    const auto folders = shell::system_folders();
    shell::gtk::GtkShell shell(halvane_ui_assets(), executor,
                               (folders.data.ok() ? folders.data.path : *dir) + "/webview");
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, as the XDG base directory
    // rules ask. The program path is made absolute with the current folder: "./demo" started in
    // /opt becomes "/opt/./demo".
    const shell::Autostart autostart(
        config_home && *config_home == '/' ? config_home
                                           : std::string(home ? home : "") + "/.config",
        args[0].starts_with('/') ? args[0] : std::string(cwd) + "/" + args[0]);
    shell::gtk::Notifier notifier(executor);
    shell::install_builtins(shell, shell::gtk::desktop_services(shell, notifier, autostart));
    // Leaves before the listener and the signal handlers are set up, so a screenshot run prints
    // neither "ready" nor handovers.
    if (!file.empty()) return screenshot(shell, file);

    shell.create_window(main_window(!has(args, "--hidden")));
    // The window work is posted to the main loop because GTK calls belong on its thread. The
    // handover is moved into the job, which runs after this callback may have returned.
    instance->listen([&shell](shell::Handover h) {
        shell.post_main([&shell, h = std::move(h)] {
            std::printf("handover: %s\n", join(h.args, 1).c_str());
            std::fflush(stdout);
            bool hidden = false;
            // The comparison binds tighter than |=, so one --hidden among the arguments is enough
            // to leave the window as it is.
            for (const auto& a : h.args) hidden |= a == "--hidden";
            // The window is looked up afresh for each handover and may be gone, in which case the
            // launch is just printed.
            if (auto* w = shell.window("main"); w && !hidden) {
                w->show();
                w->unminimize();
                w->set_focus();
            }
        });
    });
    for (const int sig : {SIGINT, SIGTERM})
        g_unix_signal_add(
            sig,
            +[](gpointer s) -> gboolean {
                // GLib calls this from the main loop and not in signal context, so ordinary shell
                // calls are allowed. The exit request makes shell.run() below return.
                static_cast<shell::gtk::GtkShell*>(s)->request_exit(0);
                return G_SOURCE_REMOVE;
            },
            &shell);
    // Printed once the listener and signal handlers are in place, and flushed so that a script
    // reading a pipe sees it before the loop blocks.
    std::printf("ready\n");
    std::fflush(stdout);
    return shell.run();
}
