// The pill's window operations, each carried out on the main thread, and the show and hide
// procedures over them.
#include "app/session_pill.h"

#include <limits>

#include "app/app_state.h"
#include "app/main_hop.h"
#include "app/pill_geometry.h"

namespace session_pill {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

constexpr std::string_view kLabel = "pill";
const std::string kStale = "session-indicator-stale";
// Must equal the folded width in pill_geometry, whose base starts at 76; the window is created and
// centred with this one.
constexpr double kFoldedWidth = 76;
constexpr int kHeight = 80;
constexpr double kTopGap = 40;
constexpr double kMargin = 8;

// A missing, null or non-string id reads as none. hide_session_pill relies on this: it stores null
// for "any pill", and the check then receives no id.
std::optional<std::string> assistance_id(const json& payload) {
    if (!payload.is_object()) return std::nullopt;
    const auto it = payload.find("assistanceId");
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A failed hop (the loop has ended) is the step's error.
std::optional<std::string> step_error(engine::Result<std::optional<std::string>> done) {
    // Two layers become one: the outer error is the hop's, the inner text is the step's own, and
    // none means success.
    if (!done) return done.error();
    return done.value();
}

// Top centre of its monitor, 40 points down.
void place(shell::Window& window) {
    const auto monitor = window.current_monitor();
    // Without a monitor the window stays where the toolkit put it; this is not a failure.
    if (!monitor) return;
    const double w = std::clamp<double>(std::trunc(kFoldedWidth * monitor->scale), 0,
                                        std::numeric_limits<uint32_t>::max());
    // Monitor rectangles are in physical pixels, so the width is scaled first. On a 1920 pixel
    // monitor at x 0 with scale 2, the pill is 152 wide and lands at x 884, y 80. The sums use 64
    // bits and are clamped only at the end.
    const int64_t x = int64_t{monitor->rect.x} +
                      (int64_t{monitor->rect.width} - static_cast<int64_t>(w)) / 2;
    const int64_t y = int64_t{monitor->rect.y} + pill_geometry::scaled(monitor->scale, kTopGap);
    const auto clamp32 = [](int64_t v) {
        return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
    };
    window.set_position({clamp32(x), clamp32(y)});
}

// Creates the hidden pill window with this data as its page's global (main thread); false when
// the window could not be made.
bool create_hidden(shell::Shell& shell, const json& payload) {
    {
        auto& geometry = pill_geometry::PILL_GEOMETRY();
        std::lock_guard hold(geometry.mutex);
        // A new window starts folded. With an anchor left from an earlier window, its first unfold
        // would be answered as already open and nothing would be resized. The inner block releases
        // the mutex before the window is made.
        geometry.geometry.reset();
    }
    auto* w = shell.create_window(pill_window_options(payload));
    if (!w) return false;
    place(*w);
    return true;
}

}  // namespace

engine::AsyncLock& SESSION_PILL() {
    static engine::AsyncLock lock;
    return lock;
}

shell::WindowOptions pill_window_options(const json& payload) {
    auto o = shell::floating_window(std::string(kLabel), {"__BRELLIX_PILL__", payload},
                                    {static_cast<int>(kFoldedWidth), kHeight});
    o.title = app::shell_title();
    return o;
}

bool PillWindows::indicator_valid() {
    // Without a check function every pill is valid. The operations ask again each time, because
    // the session may end while an earlier step is awaited.
    return !app_.indicator_valid || app_.indicator_valid(assistance_id(payload_), closing_);
}

// Three answers: none when there is no window, else whether it is visible. After a failed hop,
// show goes on to its own hop and reports the error there.
awaitable<std::optional<bool>> PillWindows::pill_visible() {
    auto done = co_await app::on_main(app_.handle, [&shell = app_.shell]() -> std::optional<bool> {
        const auto* w = shell.window(kLabel);
        if (!w) return std::nullopt;
        return w->is_visible();
    });
    // A question that could not be asked counts as hidden.
    co_return done ? done.value() : std::optional<bool>(false);
}

Step PillWindows::create() {
    if (!indicator_valid()) co_return kStale;
    co_return step_error(co_await app::on_main(
        app_.handle, [&shell = app_.shell, &payload = payload_]() -> std::optional<std::string> {
            if (!create_hidden(shell, payload)) return std::string("the pill window could not be created");
            return std::nullopt;
        }));
}

Step PillWindows::update() {
    if (!indicator_valid()) co_return kStale;
    // Peer names reach the page as event data only.
    app_.shell.emit_to(std::string(kLabel), "pill://data", payload_);
    co_return std::nullopt;
}

Step PillWindows::show() {
    if (!indicator_valid()) co_return kStale;
    co_return step_error(co_await app::on_main(
        app_.handle, [&shell = app_.shell]() -> std::optional<std::string> {
            auto* w = shell.window(kLabel);
            if (!w) return std::string("no pill window");
            w->show_without_focus();
            // Sent after the window is shown, in the same main-thread task, so the page hears of
            // it only when the window exists and is up.
            shell.emit_to(std::string(kLabel), "control://visible", nullptr);
            return std::nullopt;
        }));
}

awaitable<void> PillWindows::hide() {
    if (!indicator_valid()) co_return;
    (void)co_await app::on_main(app_.handle, [&shell = app_.shell] {
        if (auto* w = shell.window(kLabel)) w->hide();
        return true;
    });
}

awaitable<void> PillWindows::minimize_main() {
    if (!indicator_valid()) co_return;
    (void)co_await app::on_main(app_.handle, [&shell = app_.shell] {
        if (auto* w = shell.window("main")) w->minimize();
        return true;
    });
}

awaitable<void> PillWindows::restore_main() {
    if (!indicator_valid()) co_return;
    (void)co_await app::on_main(app_.handle, [&shell = app_.shell] {
        if (auto* w = shell.window("main")) w->unminimize();
        return true;
    });
}

Step show(Windows& windows) {
    auto held = co_await SESSION_PILL().lock();
    std::optional<bool> visible;
    // When the check fails, visible stays none, the path leads to create, and create answers with
    // the stale text without making a window.
    if (windows.indicator_valid()) visible = co_await windows.pill_visible();
    if (visible) {
        if (auto failed = co_await windows.update()) co_return failed;
        // Only the data changed.
        if (*visible) co_return std::nullopt;
    } else if (auto failed = co_await windows.create()) {
        co_return failed;
    }
    if (auto failed = co_await windows.show()) co_return failed;
    // Comes last, so a pill that could not be made or shown leaves the main window on the screen.
    co_await windows.minimize_main();
    co_return std::nullopt;
}

Step show(App app, json payload) {
    // Lives in this coroutine's frame, which keeps the reference passed to the other show good
    // until that one finishes.
    PillWindows windows(std::move(app), std::move(payload), false);
    co_return co_await show(windows);
}

awaitable<void> prepare(App app, std::string id) {
    json payload;
    payload["assistanceId"] = std::move(id);
    auto held = co_await SESSION_PILL().lock();
    // A pill an earlier session left has its page loaded; the show hands it the new data.
    (void)co_await app::on_main(app.handle, [&shell = app.shell, &payload] {
        // An existing window is kept whether visible or not, and its geometry is not reset.
        return shell.window(kLabel) != nullptr || create_hidden(shell, payload);
    });
}

awaitable<void> hide_session_pill(App app, std::optional<std::string> id) {
    PillWindows windows(std::move(app), json{{"assistanceId", id ? json(*id) : json(nullptr)}},
                        true);
    auto held = co_await SESSION_PILL().lock();
    // Asked after the lock is held, since the answer may have changed while another show or hide
    // was running.
    if (!windows.indicator_valid()) co_return;
    // No window and a hidden window both stop here, so the main window is restored only when a
    // pill was really up; one the user minimized stays minimized.
    if (co_await windows.pill_visible() != std::optional<bool>(true)) co_return;
    co_await windows.hide();
    co_await windows.restore_main();
}

engine::Result<json> pill_resize(shell::Shell& shell, bool open) {
    auto* w = shell.window(kLabel);
    if (!w) return engine::Error{"no pill window"};
    const double scale = w->scale_factor();
    const auto position = w->outer_position();
    const int64_t width = w->inner_size().width;
    // The bounds stay 0 when folding, as resize reads them only to unfold. On a 1920 pixel monitor
    // at x 0 with scale 1 they become 8 and 1912.
    int32_t left = 0, right = 0;
    if (open) {
        const auto monitor = w->current_monitor();
        if (!monitor) return engine::Error{"no monitor"};
        const int64_t margin = pill_geometry::scaled(scale, kMargin);
        const auto clamp32 = [](int64_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(
                v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        };
        left = clamp32(int64_t{monitor->rect.x} + margin);
        right = clamp32(int64_t{monitor->rect.x} + monitor->rect.width - margin);
    }
    auto& shared = pill_geometry::PILL_GEOMETRY();
    // resize works on a copy, so the mutex is not held during the window calls. Storing the copy
    // afterwards loses no change made in this file, because create_hidden's reset also runs on the
    // main thread.
    pill_geometry::Geometry copy;
    {
        std::lock_guard hold(shared.mutex);
        copy = shared.geometry;
    }
    const auto answer = copy.resize(open, position.x, width, left, right, scale);
    if (answer.changed) {
        // The window gets whole points while the page is told the exact width: a base of 76.5 at
        // an edge gives 540.25, and the window is set to 540. The y is passed back unchanged.
        w->set_size({static_cast<int>(answer.width), kHeight});
        w->set_position({answer.x, position.y});
    }
    {
        std::lock_guard hold(shared.mutex);
        shared.geometry = copy;
    }
    return json{{"anchor", answer.anchor}, {"width", answer.width}, {"dotInset", answer.dot_inset}};
}

}  // namespace session_pill
