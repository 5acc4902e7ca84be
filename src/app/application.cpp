// The application's window, menu and tray rules.
#include "app/application.h"

#include <algorithm>

#include "app/app_state.h"
#include "app/show_main.h"
#include "engine/incoming/shell.h"

namespace app {

// Turns what the shell reports (closes, exits, focus, destroyed windows, tray clicks, shortcuts,
// second launches) into actions on the main window. The constructor ties tray clicks to on_tray,
// and install_handlers ties the shell's events to this object until the destructor unties them.
// Settings, about, copying the address and the agent edition's quit bring the main window up first
// and then emit an event for the page; a plain quit asks the shell to exit instead. Which quit
// applies is settled once, from the identifier, and kept in agent_.
bool agent_edition(std::string_view identifier) {
    return identifier.size() >= 6 && identifier.ends_with(".agent");
}

Application::Application(shell::Shell& shell, platform::Executor& executor, Desktop desktop,
                         std::string identifier, AssistanceHooks assistance)
    : shell_(shell),
      desktop_(std::move(desktop)),
      agent_(agent_edition(identifier)),
      assistance_(std::move(assistance)),
      fallback_(shell, tray_, executor) {
    tray_.on_click = [this](const std::string& id) { on_tray(id); };
}

// The shell outlives this object, and its close, exit and destroy handlers hold `this`, so they
// have to be taken off before the members go.
Application::~Application() {
    shell_.set_close_handler(nullptr);
    shell_.set_exit_handler(nullptr);
    shell_.set_focus_handler(nullptr);
    shell_.set_destroy_handler(nullptr);
}

void Application::install_handlers() {
    shell_.set_close_handler([this](const std::string& label) { return on_close(label); });
    // The exit code is ignored: the assistance hook alone decides the answer.
    shell_.set_exit_handler([this](int) { return assistance_.exit_requested(); });
    // The indicator of a running session goes with the main window or the pill: the session
    // must not go on unseen.
    shell_.set_destroy_handler([this](const std::string& label) {
        if ((label == "main" || label == "pill") && assistance_.active()) assistance_.request_end();
    });
    shell_.set_focus_handler([](const std::string& label, bool focused) {
        // The flag is process-wide, so this handler needs no `this`. Focus changes of other
        // windows leave it as it was.
        if (label == "main") engine::incoming::MAIN_FOCUSED.exchange(focused);
    });
}

void Application::start(const std::vector<std::string>& args) {
    // The first argument is the program's own name and is skipped; adding 0 for an empty list
    // keeps the iterator from passing the end. So {"app", "--hidden"} starts hidden, while
    // {"--hidden"} alone shows the window.
    if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--hidden") != args.end()) {
        fallback_.started_hidden();
    } else {
        show_main(shell_);
    }
}

bool Application::on_close(const std::string& label) {
    // Other windows' closes are their own owners' business.
    if (label != "main") return false;
    // The main window is never destroyed by a close request.
    if (assistance_.cancel_on_close()) return true;
    // Read at each close, so a setting the page has just sent counts from the next close on. Both
    // branches answer true: quitting goes through an exit request, not through the window being
    // destroyed.
    if (!CLOSE_TO_TRAY.load()) {
        shell_.request_exit(0);
    } else {
        fallback_.hide_to_tray();
    }
    return true;
}

void Application::on_handover(const shell::Handover& handover) {
    const auto& a = handover.args;
    // The same rule as in start: a second launch with "--hidden" after the program name must not
    // bring the window up.
    if (std::find(a.begin() + (a.empty() ? 0 : 1), a.end(), "--hidden") != a.end()) return;
    show_main(shell_);
}

void Application::on_menu(const std::string& id) {
    const char* event = id == "settings"     ? "menu://settings"
                        : id == "about"      ? "menu://about"
                        : id == "agent-quit" ? "tray://quit-request"
                                             : nullptr;
    // An unknown id does nothing at all; the window is not even shown.
    if (!event) return;
    show_main(shell_);
    shell_.emit(event, nullptr);
}

void Application::on_shortcut(const std::string& id) {
    // Quit is the system's own item: an exit request, which the exit rule may still cancel.
    if (id == "quit") {
        shell_.request_exit(0);
    } else {
        // "agent-quit" comes this way, so in the agent edition the quit shortcut asks the page
        // rather than the shell.
        on_menu(id);
    }
}

void Application::on_tray(const std::string& id) {
    if (id == "open") {
        show_main(shell_);
    } else if (id == "copy-address") {
        show_main(shell_);
        shell_.emit("tray://copy-address", nullptr);
    } else if (id == "quit" && agent_) {
        // The agent edition leaves quitting to the page, which must be visible to ask; the branch
        // has to stand before the plain "quit" below.
        show_main(shell_);
        shell_.emit("tray://quit-request", nullptr);
    } else if (id == "quit") {
        shell_.request_exit(0);
    }
}

std::optional<std::string> Application::set_shell_texts(const ShellTexts& texts) {
    if (auto* w = shell_.window("main")) w->set_title(texts.title);
    // No menu bar here: of the menu, only its two shortcuts remain.
    if (texts.menu && desktop_.set_shortcuts)
        desktop_.set_shortcuts(
            {{"<Control>comma", "settings"}, {"<Control>q", agent_ ? "agent-quit" : "quit"}});
    if (!tray_.made()) {
        auto made = desktop_.make_tray ? desktop_.make_tray() : nullptr;
        // Nothing has been put in the slot at this point, so a later call with texts tries again.
        // The stored shell title also stays as it was.
        if (!made) return std::string("the tray icon could not be created");
        tray_.make(std::move(made));
    }
    // Runs on every call, so new texts replace the items of a tray icon made earlier.
    tray_.set_items(tray_items(texts, agent_));
    tray_.set_title(texts.title);
    set_shell_title(texts.title);
    return std::nullopt;
}

std::optional<std::string> Application::window_button(const std::string& label,
                                                      const std::string& action) {
    // Logged before the check, so that unknown actions show in the log too.
    if (desktop_.log) desktop_.log("web", "window button: " + action);
    const bool known = action == "close" || action == "minimize" || action == "maximize";
    if (!known) return "no such window button: " + action;
    auto* w = shell_.window(label);
    if (!w) return std::string("window not found");
    if (action == "close") {
        w->request_close();
    } else if (action == "minimize") {
        w->minimize();
    } else {
        // One button serves both ways: a maximized window is restored, another one is maximized.
        w->is_maximized() ? w->unmaximize() : w->maximize();
    }
    return std::nullopt;
}

}  // namespace app
