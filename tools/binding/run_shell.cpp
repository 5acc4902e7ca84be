// The printing app shell of `halvane-binding run`.
#include "run_shell.h"

#include "engine/incoming/chime.h"
#include "run_app.h"

namespace tool {
namespace {

using nlohmann::json;

// Canonical decimal: digits only, no leading zero unless it is "0".
bool canonical_decimal(std::string_view text) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return text.size() < 20 || text <= "18446744073709551615";
}

void print_chime(std::span<const uint8_t> wav) {
    print_line({{"chime", wav.size()}});
}

}  // namespace

std::optional<std::string> PrintingShell::request_incoming(const json& payload) {
    std::lock_guard hold(mutex_);
    presented_ = payload["request"].value("req", "");
    const std::string revision = std::to_string(++revision_);
    print_line({{"shell", "request_incoming"}, {"payload", payload}, {"revision", revision}});
    return std::nullopt;
}

json PrintingShell::prepare_foreground_incoming(json request) {
    std::lock_guard hold(mutex_);
    presented_ = request.value("req", "");
    request["window_revision"] = std::to_string(++revision_);
    print_line({{"shell", "prepare_foreground_incoming"}, {"request", request}});
    return request;
}

void PrintingShell::close_incoming_for(std::string_view req) {
    std::lock_guard hold(mutex_);
    const bool presented = !presented_.empty() && presented_ == req;
    if (presented) {
        presented_.clear();
        ++revision_;
    }
    print_line({{"shell", "close_incoming_for"}, {"req", req}, {"closed", presented}});
}

void PrintingShell::close_incoming() {
    std::lock_guard hold(mutex_);
    presented_.clear();
    ++revision_;
    print_line({{"shell", "close_incoming"}});
}

bool PrintingShell::incoming_presentation_current(std::string_view req, std::string_view revision) {
    std::lock_guard hold(mutex_);
    return canonical_decimal(revision) && !presented_.empty() && presented_ == req &&
           revision == std::to_string(revision_);
}

boost::asio::awaitable<std::optional<std::string>> PrintingShell::show_session_pill(json payload) {
    print_line({{"shell", "show_session_pill"}, {"payload", payload}});
    co_return std::nullopt;
}

void use_printing_shell() {
    engine::incoming::set_shell(std::make_shared<PrintingShell>());
    engine::incoming::set_chime_player(print_chime);
}

}  // namespace tool
