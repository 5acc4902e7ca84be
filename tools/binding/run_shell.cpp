// The printing app shell of `halvane-binding run`.
#include "run_shell.h"

#include "engine/incoming/chime.h"
#include "run_app.h"

namespace tool {
namespace {

using nlohmann::json;

void print_chime(std::span<const uint8_t> wav) {
    print_line({{"chime", wav.size()}});
}

}  // namespace

std::optional<std::string> PrintingShell::request_incoming(const json& payload) {
    auto failed = windows_->request_incoming(payload);
    // Read after the call, so that the line carries the revision held once the request was passed
    // on; it is printed as text, empty when nothing is requested. The line appears even when the
    // call failed.
    const auto shown = windows_->presenter().requested();
    print_line({{"shell", "request_incoming"},
                {"payload", payload},
                {"revision", shown ? std::to_string(shown->revision) : ""}});
    return failed;
}

json PrintingShell::prepare_foreground_incoming(json request) {
    // Forwarded first, so the line shows the request as the windows return it, which is also what
    // the caller gets.
    request = windows_->prepare_foreground_incoming(std::move(request));
    print_line({{"shell", "prepare_foreground_incoming"}, {"request", request}});
    return request;
}

void PrintingShell::close_incoming_for(std::string_view req) {
    // Taken before the close, after which it may no longer name the request: "closed" is true only
    // if the request held until then was this req.
    const auto shown = windows_->presenter().requested();
    windows_->close_incoming_for(req);
    print_line({{"shell", "close_incoming_for"}, {"req", req}, {"closed", shown && shown->req == req}});
}

void PrintingShell::close_incoming() {
    windows_->close_incoming();
    print_line({{"shell", "close_incoming"}});
}

bool PrintingShell::incoming_presentation_current(std::string_view req, std::string_view revision) {
    return windows_->incoming_presentation_current(req, revision);
}

boost::asio::awaitable<std::optional<std::string>> PrintingShell::show_session_pill(json payload) {
    // Printed before payload is moved away below, and only once the awaitable is run, since the
    // coroutine's body does not start at the call itself.
    print_line({{"shell", "show_session_pill"}, {"payload", payload}});
    co_return co_await windows_->show_session_pill(std::move(payload));
}

void use_printing_shell(std::shared_ptr<app::DesktopIncoming> windows) {
    engine::incoming::set_shell(std::make_shared<PrintingShell>(std::move(windows)));
    engine::incoming::set_chime_player(print_chime);
}

}  // namespace tool
