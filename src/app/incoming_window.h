#pragma once
// The request window ("incoming"): which request it belongs to, the data its page gets, building,
// revealing, resizing, hiding and clearing it, and the page's report that the card is on screen.
// The register, close and current calls run on any thread; window steps are posted to the main
// thread and check their revision first. Locks: the payload lock, then the ownership lock; neither
// is held across a window call or a post.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/incoming_ownership.h"
#include "app/shell/app_handle.h"
#include "app/shell/shell.h"
#include "engine/native/result.h"

namespace incoming_window {

struct Services {
    shell::Shell& shell;
    shell::AppHandle& handle;
    // One line of the engine log under the tag "web".
    std::function<void(std::string_view)> log;
    // Starts telling the access layer that the request was shown (req, revision text); not awaited.
    std::function<void(std::string req, std::string revision)> report_shown;
    // Tells it and waits for its answer: none, or the error text. Blocks.
    std::function<std::optional<std::string>(const std::string& req, const std::string& revision)>
        request_shown;
};

// The request window's settings at creation, with this payload as its page's global.
shell::WindowOptions incoming_window_options(const nlohmann::json& payload);

class Presenter {
  public:
    explicit Presenter(Services services) : s_(std::move(services)) {}

    // Any thread.
    std::optional<std::pair<Presentation, nlohmann::json>> prepare(const nlohmann::json& info);
    // Registers and posts the window's step; the post's error text.
    std::optional<std::string> request_incoming(const nlohmann::json& info);
    nlohmann::json prepare_foreground(nlohmann::json request);
    void close_for(std::string_view req);
    void close();
    bool presentation_current(std::string_view req, std::string_view revision);
    // The request the window is to show now, under its revision; none after a close.
    std::optional<Presentation> requested();

    // Commands of the pages, on the main thread; `label` is the calling window.
    engine::Result<nlohmann::json> window_ready(const std::string& label);
    engine::Result<nlohmann::json> window_present(const std::string& label,
                                                  std::string_view revision);
    engine::Result<nlohmann::json> resize(double height);
    // The main window shows the request itself: "request-gone" unless it is visible, not
    // minimized, focused and the presentation is current (main thread).
    std::optional<std::string> main_may_present(const std::string& label, std::string_view req,
                                                std::string_view revision);

    Ownership& ownership() { return owner_; }
    const Services& services() const { return s_; }

  private:
    void apply(const nlohmann::json& payload, const Presentation& key);
    void present_step(const Presentation& key);
    bool reveal(shell::Window& window, const Presentation& key);
    void hide_if_retired(shell::Window& window, const Presentation& key);
    void schedule_clear(uint64_t revision);

    Services s_;
    std::mutex payload_mutex_;
    std::optional<std::pair<Presentation, nlohmann::json>> payload_;
    Ownership owner_;
};

}  // namespace incoming_window
