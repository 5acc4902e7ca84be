// The shell commands, handed to the application's rules.
#include "app/dispatch/shell_bodies.h"

#include "app/application.h"

namespace app::dispatch {
namespace {

constexpr std::string_view kNoDesktop = "the desktop shell is not running";

}  // namespace

Result set_shell_texts(Call& call) {
    // Null when the program runs without the desktop application, which is answered as an error
    // and not dereferenced.
    Application* application = call.context().application;
    if (!application) return engine::Error{std::string(kNoDesktop)};
    ShellTexts texts;
    // Every text is checked before anything changes.
    if (auto error = read_shell_texts(call.payload(), texts)) return engine::Error{*error};
    // The application can still refuse texts that were read without error, and its reason goes
    // back to the page.
    if (auto error = application->set_shell_texts(texts)) return engine::Error{*error};
    return nlohmann::json(nullptr);
}

Result window_button(Call& call) {
    Application* application = call.context().application;
    if (!application) return engine::Error{std::string(kNoDesktop)};
    const std::string action(call.args().text("action"));
    // The window is named by the call's own label and not by an argument, so the page gives only
    // the action.
    if (auto error = application->window_button(call.label(), action)) return engine::Error{*error};
    return nlohmann::json(nullptr);
}

}  // namespace app::dispatch
