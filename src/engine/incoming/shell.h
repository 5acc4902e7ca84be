#pragma once
// What incoming requests need of the app shell: the request window's presentation, the main
// window's focus and the session pill. The desktop shell registers its implementation; without
// one nothing presents a request: showing the window logs that it could not be scheduled, the
// main window's object is kept as it is, and no presentation is current.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace engine::incoming {

// True while the main window has the keyboard focus; the shell's window events keep it.
inline std::atomic<bool> MAIN_FOCUSED{false};

class Shell {
  public:
    virtual ~Shell() = default;
    // Shows the request window with the head's payload {"request", "rotating", "received_at",
    // "deadline_at", "queued"}; an error text when that cannot be scheduled.
    [[nodiscard]] virtual std::optional<std::string> request_incoming(
        const nlohmann::json& payload) = 0;
    // The request object as the main window shows it (with its presentation keys).
    virtual nlohmann::json prepare_foreground_incoming(nlohmann::json request) = 0;
    // Closes the request window if it presents this request.
    virtual void close_incoming_for(std::string_view req) = 0;
    // Closes the request window whatever it presents.
    virtual void close_incoming() = 0;
    // Whether the request window presents this request with this revision (a canonical decimal
    // 64-bit number), and that presentation is still current.
    virtual bool incoming_presentation_current(std::string_view req, std::string_view revision) = 0;
    // Shows the session pill with {"assistanceId"}; an error text when a window step failed.
    // Awaited, so that the window steps never block a runtime thread on the main thread.
    virtual boost::asio::awaitable<std::optional<std::string>> show_session_pill(
        nlohmann::json payload) = 0;
};

// The registered shell, or none; replacing it is allowed at any time.
void set_shell(std::shared_ptr<Shell> shell);
std::shared_ptr<Shell> current_shell();

// The calls the host's side makes, each falling back as described above when no shell is set.
void request_incoming(const nlohmann::json& payload);
nlohmann::json prepare_foreground_incoming(nlohmann::json request);
void close_incoming_for(std::string_view req);
bool incoming_presentation_current(std::string_view req, std::string_view revision);

}  // namespace engine::incoming
