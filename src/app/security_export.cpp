// The backup-codes file: its checked text and the save through the dialog.
#include "app/security_export.h"

#include <future>
#include <memory>

#include "base/atomic_file.h"
#include "platform/uri_list.h"

namespace security_export {
namespace {

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// The dialog's answer to the waiting thread. When the callback is dropped unanswered (the main
// loop ended with the dialog open), the wait ends as a failure instead of lasting for ever.
struct Answer {
    std::promise<std::optional<std::optional<std::string>>> promise;
    bool given = false;
    void give(std::optional<std::string> path) {
        if (given) return;
        given = true;
        promise.set_value(std::move(path));
    }
    ~Answer() {
        if (!given) promise.set_value(std::nullopt);
    }
};

}  // namespace

std::optional<std::string> content(std::string_view kind, std::string_view text) {
    if (kind != "backup-codes" || blank(text) || text.size() > kMaxTextBytes ||
        text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string out = "Halvane - 2FA backup codes\nEach code can be used once.\n\n";
    out.append(text);
    out += '\n';
    return out;
}

std::optional<std::string> local_path(std::string_view answer) {
    if (!answer.empty() && answer.front() == '/') {
        if (answer.find('\0') != std::string_view::npos) return std::nullopt;
        return std::string(answer);
    }
    return platform::file_uri_path(answer);
}

Outcome save(shell::AppHandle& app, const std::string& label, std::string_view file_text) {
    auto answer = std::make_shared<Answer>();
    auto chosen = answer->promise.get_future();
    const shell::SaveDialog dialog{std::string(kDefaultName), "Text", {"txt"}};
    if (app.save_dialog(label, dialog,
                        [answer](std::optional<std::string> path) { answer->give(std::move(path)); }))
        return Outcome::failed;
    answer.reset();  // from here only the dialog's callback holds it
    const auto given = chosen.get();
    if (!given) return Outcome::failed;
    const auto& picked = *given;
    if (!picked) return Outcome::cancelled;
    const auto path = local_path(*picked);
    if (!path) return Outcome::failed;
    return base::write_file_atomic(*path, file_text, nullptr, base::Keep::mode_and_links)
               ? Outcome::saved
               : Outcome::failed;
}

}  // namespace security_export
