#pragma once
// The session pill's native side: the window labelled "pill" and its data, showing and hiding it
// (with the main window minimized while it is up), and its geometry as it unfolds and folds. Show
// and hide requests from every caller are serialized by one lifetime lock, held across their
// awaited main-thread steps; it is never taken on the main thread.
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/shell/app_handle.h"
#include "app/shell/shell.h"
#include "engine/native/async_lock.h"
#include "engine/native/result.h"

namespace session_pill {

// Whether the pill of this assistance id (none: not an assistance pill) may be shown (closing
// false) or hidden (closing true).
using IndicatorCheck = std::function<bool(const std::optional<std::string>& id, bool closing)>;

// The shell's windows and the check, as the procedures use them.
struct App {
    shell::Shell& shell;        // windows, main thread only
    shell::AppHandle& handle;  // the main-thread hop and events
    IndicatorCheck indicator_valid;
};

using Step = boost::asio::awaitable<std::optional<std::string>>;

// What the show and hide procedures do to windows; each operation starts with the indicator check.
class Windows {
  public:
    virtual ~Windows() = default;
    virtual bool indicator_valid() = 0;
    // Whether the window "pill" exists, and then whether it is visible.
    virtual boost::asio::awaitable<std::optional<bool>> pill_visible() = 0;
    virtual Step create() = 0;
    virtual Step update() = 0;
    virtual Step show() = 0;
    virtual boost::asio::awaitable<void> hide() = 0;
    virtual boost::asio::awaitable<void> minimize_main() = 0;
    virtual boost::asio::awaitable<void> restore_main() = 0;
};

// The shell's windows for one show (closing false) or hide (closing true) request.
class PillWindows final : public Windows {
  public:
    PillWindows(App app, nlohmann::json payload, bool closing)
        : app_(std::move(app)), payload_(std::move(payload)), closing_(closing) {}

    bool indicator_valid() override;
    boost::asio::awaitable<std::optional<bool>> pill_visible() override;
    Step create() override;
    Step update() override;
    Step show() override;
    boost::asio::awaitable<void> hide() override;
    boost::asio::awaitable<void> minimize_main() override;
    boost::asio::awaitable<void> restore_main() override;

  private:
    App app_;
    nlohmann::json payload_;
    bool closing_;
};

// The process's pill lifetime lock.
engine::AsyncLock& SESSION_PILL();

// Shows the pill with new data: none, or the first failing step's error text.
Step show(Windows& windows);
Step show(App app, nlohmann::json payload);
// Makes the pill window for this assistance session, hidden, unless there is one: its page loads
// and lays out now, so that it renews the session's lease as soon as an accepted helper's pill
// shows. The helper's data reaches it by event when it shows.
boost::asio::awaitable<void> prepare(App app, std::string id);
// Hides the pill of this assistance id (none: any pill) when the check lets it; never fails.
boost::asio::awaitable<void> hide_session_pill(App app, std::optional<std::string> id);

// The pill window's settings at creation, with this data as its page's global.
shell::WindowOptions pill_window_options(const nlohmann::json& payload);

// Unfolds or folds the pill (main thread): {"anchor", "width", "dotInset"} or the error text.
engine::Result<nlohmann::json> pill_resize(shell::Shell& shell, bool open);

}  // namespace session_pill
