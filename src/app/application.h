#pragma once
// The application's rules over its shell: what closing the main window does, exit requests,
// the main window's focus, second launches, the menu's shortcuts and the tray's items, the texts
// the page sends and the title-bar buttons it draws. Made and used on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hooks.h"
#include "app/shell/shell.h"
#include "app/shell/single_instance.h"
#include "app/shell/tray_fallback.h"
#include "app/shell_texts.h"
#include "app/tray_slot.h"
#include "platform/executor.h"

namespace app {

// An identifier of at least six characters ending in ".agent".
bool agent_edition(std::string_view identifier);

// A key combination in the toolkit's notation ("<Control>comma") and the item it chooses.
struct Shortcut {
    std::string accelerator;
    std::string id;
    bool operator==(const Shortcut&) const = default;
};

// What the toolkit provides.
struct Desktop {
    // The tray icon, made at the page's first texts; null when it cannot be made.
    std::function<std::unique_ptr<shell::Tray>()> make_tray;
    // Puts these shortcuts on the main window, replacing the ones before.
    std::function<void(const std::vector<Shortcut>&)> set_shortcuts;
    // One line of the engine log under a tag.
    std::function<void(std::string_view tag, std::string_view text)> log;
};

class Application {
  public:
    // All references must outlive the application.
    Application(shell::Shell& shell, platform::Executor& executor, Desktop desktop,
                std::string identifier, AssistanceHooks assistance = {});
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The close, exit and focus handlers on the shell.
    void install_handlers();
    // Once the loop runs: shows the main window unless "--hidden" is among `args`.
    void start(const std::vector<std::string>& args);

    void on_handover(const shell::Handover& handover);
    // Items of the application menu ("settings", "about", "agent-quit") and its shortcuts.
    void on_menu(const std::string& id);
    // A shortcut of Shortcut::id: "quit" asks to exit, the others act as their menu items.
    void on_shortcut(const std::string& id);
    void on_tray(const std::string& id);

    // Command bodies. An error text, or nothing on success.
    std::optional<std::string> set_shell_texts(const ShellTexts& texts);
    std::optional<std::string> window_button(const std::string& label, const std::string& action);

    bool agent() const { return agent_; }
    shell::Tray& tray() { return tray_; }

  private:
    bool on_close(const std::string& label);

    shell::Shell& shell_;
    Desktop desktop_;
    const bool agent_;
    AssistanceHooks assistance_;
    TraySlot tray_;
    shell::TrayFallback fallback_;
};

}  // namespace app
