// Automation sessions on the shell's web context.
#include "app/shell/gtk/automation.h"

#include <cstdio>
#include <string>

#include "app/config.h"
#include "app/shell/gtk/gtk_shell.h"
#include "app/shell/gtk/gtk_window.h"
#include "platform/test_switches.h"

namespace shell::gtk {
namespace {

// Allowing automation on a context connects `started` to it. When a session begins, `started`
// tells it the program's name and version and connects `main_view`, which answers its later
// requests for a view. The shell's plain address travels through both signals as their data, so
// the shell must still exist whenever a session starts or asks. With no GTK window under "main",
// the session gets null.
WebKitWebView* main_view(WebKitAutomationSession*, gpointer shell) {
    auto* w = dynamic_cast<GtkShellWindow*>(static_cast<GtkShell*>(shell)->window("main"));
    return w ? w->view() : nullptr;
}

void started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
    auto* info = webkit_application_info_new();
    const std::string name(config::kPackageName);
    webkit_application_info_set_name(info, name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    const std::string version(config::kVersion);
    // The numbers start at 0, so parts the text lacks stay 0: "2.5" gives 2, 5, 0.
    std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(main_view), shell);
}

}  // namespace

bool automation_switch() {
    return platform::test_switch_given("ZENTRA_AUTOMATION");
}

void allow_automation(WebKitWebContext* context, GtkShell& shell) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(started), &shell);
}

}  // namespace shell::gtk
