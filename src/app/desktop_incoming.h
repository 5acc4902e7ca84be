#pragma once
// The desktop's answer to what incoming requests need of the shell: the request window and the
// session pill over the real (or headless) shell. Installed once at assembly; the pages' window
// commands find it here.
#include <memory>

#include "app/incoming_window.h"
#include "app/session_pill.h"
#include "engine/incoming/shell.h"

namespace app {

class DesktopIncoming final : public engine::incoming::Shell {
  public:
    DesktopIncoming(incoming_window::Services services, session_pill::IndicatorCheck check)
        : pill_{services.shell, services.handle, std::move(check)},
          presenter_(std::move(services)) {}

    std::optional<std::string> request_incoming(const nlohmann::json& payload) override {
        return presenter_.request_incoming(payload);
    }
    nlohmann::json prepare_foreground_incoming(nlohmann::json request) override {
        return presenter_.prepare_foreground(std::move(request));
    }
    void close_incoming_for(std::string_view req) override { presenter_.close_for(req); }
    void close_incoming() override { presenter_.close(); }
    bool incoming_presentation_current(std::string_view req, std::string_view revision) override {
        return presenter_.presentation_current(req, revision);
    }
    boost::asio::awaitable<std::optional<std::string>> show_session_pill(
        nlohmann::json payload) override {
        return session_pill::show(pill_, std::move(payload));
    }

    const session_pill::App& pill() const { return pill_; }
    incoming_window::Presenter& presenter() { return presenter_; }

  private:
    session_pill::App pill_;
    incoming_window::Presenter presenter_;
};

// Makes the desktop's windows the process's incoming-request shell.
std::shared_ptr<DesktopIncoming> install_desktop_incoming(incoming_window::Services services,
                                                          session_pill::IndicatorCheck check);
// The installed one, or null.
std::shared_ptr<DesktopIncoming> desktop_incoming();

}  // namespace app
