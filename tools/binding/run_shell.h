#pragma once
// The app shell as `halvane-binding run` plays it: the desktop's request window and session pill
// over the headless shell, every call printed first as one JSON line {"shell": NAME, ...} (a
// request with the revision its window shows), and the chime printed as {"chime": BYTES} instead
// of played.
#include <memory>

#include "app/desktop_incoming.h"
#include "engine/incoming/shell.h"

namespace tool {

class PrintingShell final : public engine::incoming::Shell {
  public:
    explicit PrintingShell(std::shared_ptr<app::DesktopIncoming> windows)
        : windows_(std::move(windows)) {}

    std::optional<std::string> request_incoming(const nlohmann::json& payload) override;
    nlohmann::json prepare_foreground_incoming(nlohmann::json request) override;
    void close_incoming_for(std::string_view req) override;
    void close_incoming() override;
    bool incoming_presentation_current(std::string_view req, std::string_view revision) override;
    boost::asio::awaitable<std::optional<std::string>> show_session_pill(
        nlohmann::json payload) override;

  private:
    std::shared_ptr<app::DesktopIncoming> windows_;
};

// Puts the printing shell in front of the installed desktop windows, and the chime printer.
void use_printing_shell(std::shared_ptr<app::DesktopIncoming> windows);

}  // namespace tool
