#pragma once
// The application handle: what the application's modules (engine binding, access layer, account
// state) ask of the desktop shell. The GTK shell implements it for the program and a fake
// implements it for tests; the modules hold it by reference and never see a window.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/folders.h"

namespace shell {

// A save dialog's settings: the proposed file name and one filter of name and extensions
// (without the dot). The dialog asks before a chosen file is overwritten.
struct SaveDialog {
    std::string default_name;
    std::string filter_name;
    std::vector<std::string> extensions;
};

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Sends the event with its payload to every window (null for an event without data).
    // Callable from any thread; returns without waiting for the pages.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

    // Runs the step later on the main thread, in the order posted. Callable from any thread.
    // An error text, and the step dropped, when it cannot be scheduled (the loop has ended).
    [[nodiscard]] virtual std::optional<std::string> post(std::function<void()> step) = 0;

    // The application's folders, resolved now; nothing is created.
    virtual Folders folders() const = 0;

    // Shows the file or folder selected in the desktop's file manager. An error text when the
    // file manager cannot be asked.
    [[nodiscard]] virtual std::optional<std::string> show_item(const std::string& path) = 0;

    // Asks the user where to save a file, with the desktop's save dialog over window `label` (no
    // parent when it is gone). `done` gets the chosen path or file URL, or nothing when the user
    // closed the dialog without choosing; it runs on the main thread. Callable from any thread.
    // An error text, and `done` never called, when the dialog cannot be scheduled or this
    // handle has none.
    [[nodiscard]] virtual std::optional<std::string> save_dialog(
        const std::string& /*label*/, const SaveDialog& /*options*/,
        std::function<void(std::optional<std::string>)> /*done*/) {
        return "no save dialog";
    }
};

}  // namespace shell
