#pragma once
// The program's start-up in its fixed order, each step a hook so that tests can follow it: the
// agent bridge's claim on the arguments, the single instance (before any toolkit or web
// context), the built-ins, the four states, the handlers, the configuration on a thread of its
// own, the display, and the shell's loop.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/single_instance.h"

namespace app {

inline constexpr size_t kConfigurationStackBytes = 8'388'608;

struct StartupSteps {
    // The bridge's exit status when the arguments are its own; nothing for the application.
    std::function<std::optional<int>(const std::vector<std::string>& args)> bridge;
    std::function<shell::SingleInstance::Claim(const std::vector<std::string>& args)>
        claim_instance;
    std::function<void()> add_builtins;
    std::function<void()> register_states;
    std::function<void()> install_handlers;
    // Runs on the configuration thread; false when the configuration could not be built.
    std::function<bool()> build_configuration;
    // gtk_init_check: false without a display.
    std::function<bool()> open_display;
    // Runs the loop until an exit goes through; the process status.
    std::function<int()> run_shell;
    // One line on standard error.
    std::function<void(const std::string& line)> error_line;
};

// Runs the steps in order; the process status.
int start(const std::vector<std::string>& args, const StartupSteps& steps);

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it. False with the
// system's error text when the thread could not be started.
bool run_on_thread(size_t stack_bytes, const std::function<void()>& job, std::string& error);

}  // namespace app
