#pragma once
// The app shell as `halvane-binding run` plays it: every call printed as one JSON line
// {"shell": NAME, ...}, requests presented under numbered revisions, and the chime printed as
// {"chime": BYTES} instead of played.
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/incoming/shell.h"

namespace tool {

class PrintingShell final : public engine::incoming::Shell {
  public:
    std::optional<std::string> request_incoming(const nlohmann::json& payload) override;
    nlohmann::json prepare_foreground_incoming(nlohmann::json request) override;
    void close_incoming_for(std::string_view req) override;
    void close_incoming() override;
    bool incoming_presentation_current(std::string_view req, std::string_view revision) override;
    boost::asio::awaitable<std::optional<std::string>> show_session_pill(
        nlohmann::json payload) override;

  private:
    std::mutex mutex_;
    std::string presented_;  // the request the window presents, or empty
    uint64_t revision_ = 0;
};

// Registers the printing shell and chime for the process.
void use_printing_shell();

}  // namespace tool
