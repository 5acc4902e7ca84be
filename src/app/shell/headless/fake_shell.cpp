// The fake shell: windows, pages and the bridge on any executor.
#include "app/shell/headless/fake_shell.h"

#include <cmath>

#include "app/shell/navigation.h"

namespace shell::headless {

// Keeps windows, pages and the bridge in memory, with the executor's main thread in place of a
// toolkit's. A page's invoke() sends JSON text to the bridge and a later main-thread job fills in
// the reply; texts for a page are posted the same way and end in receive(). Windows change their
// own state, and publish() copies labels and protected rectangles under a mutex for other threads.
// A close goes from request_close() through close_requested() to destroy_window().
FakePage::FakePage(FakeShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

// The reply is returned unanswered: a caller must wait until the main-thread job has set
// `answered` before it reads the other fields.
std::shared_ptr<FakeReply> FakePage::invoke(const std::string& cmd, nlohmann::json args) {
    auto reply = std::make_shared<FakeReply>();
    nlohmann::json message = {{"cmd", cmd}, {"args", std::move(args)}};
    auto& shell = shell_;
    // The callback holds the shell and the reply but not the page, so an answer may arrive after
    // the page's window is gone.
    shell_.bridge().on_message(label_, message.dump(), [&shell, reply](std::string text) {
        // The reply crosses to the main thread, as the view's reply does.
        shell.post_main([reply, text = std::move(text)] {
            const auto r = nlohmann::json::parse(text);
            reply->answered = true;
            reply->ok = r.at("ok").get<bool>();
            reply->value = r.contains("value") ? r["value"] : r["error"];
        });
    });
    return reply;
}

// Ids count up from 1 within this page: the first call gives {"__channel__": 1}, the next 2.
nlohmann::json FakePage::new_channel() {
    return {{"__channel__", next_channel_++}};
}

bool FakePage::navigate(std::string_view url) const {
    return navigation_allowed(url);
}

void FakePage::receive(const std::string& text) {
    const auto m = nlohmann::json::parse(text);
    if (m.at("kind") == "event") {
        events_.push_back({m.at("event").get<std::string>(), m.at("payload")});
        return;
    }
    // Anything but an event is taken as channel traffic, and the first text for an id creates its
    // log. A text with "end" adds no message.
    auto& log = channels_[m.at("id").get<uint64_t>()];
    if (m.contains("end"))
        log.ended = true;
    else
        log.messages.push_back(m.at("message"));
}

FakeWindow::FakeWindow(FakeShell& shell, const WindowOptions& options)
    : shell_(shell),
      options_(options),
      title_(options.title),
      size_(options.size),
      page_(shell, options.label) {
    if (options.init_global)
        page_.set_global(options.init_global->name, options.init_global->value);
    if (options.centred) {
        // The size is in physical pixels: at scale 2 on a 1920x1080 monitor at (0, 0), an 800x600
        // window measures 1600x1200 and goes to (160, -60).
        const auto s = inner_size();
        const auto& m = shell.monitor.rect;
        position_ = {m.x + (m.width - s.width) / 2, m.y + (m.height - s.height) / 2};
    }
}

void FakeWindow::show() {
    show_without_focus();
    focus(true);
}

void FakeWindow::show_without_focus() {
    visible_ = true;
    changed();
}

void FakeWindow::hide() {
    visible_ = false;
    focus(false);
    changed();
}

void FakeWindow::minimize() {
    minimized_ = true;
    focus(false);
    changed();
}

void FakeWindow::unminimize() {
    minimized_ = false;
    changed();
}

void FakeWindow::maximize() {
    if (options_.resizable) maximized_ = true;
}

void FakeWindow::unmaximize() {
    maximized_ = false;
}

void FakeWindow::set_focus() {
    if (visible_ && !minimized_) focus(true);
}

void FakeWindow::request_close() {
    // Later, as a window manager's close: the handler may destroy this window.
    shell_.post_main([&shell = shell_, label = options_.label] { shell.close_requested(label); });
}

void FakeWindow::set_size(Size size) {
    // Each side is clamped by itself: with a minimum of 400x300, asking for 200x500 gives 400x500.
    size_ = {std::max(size.width, options_.min_size.width),
             std::max(size.height, options_.min_size.height)};
    changed();
}

void FakeWindow::set_position(Point position) {
    position_ = position;
    changed();
}

Size FakeWindow::inner_size() const {
    const double s = scale_factor();
    return {static_cast<int>(std::lround(size_.width * s)),
            static_cast<int>(std::lround(size_.height * s))};
}

std::optional<Monitor> FakeWindow::current_monitor() const {
    return shell_.monitor;
}

double FakeWindow::scale_factor() const {
    return shell_.monitor.scale;
}

void FakeWindow::focus(bool focused) {
    // Only a change reaches the focus handler, so hiding a window that had no focus reports
    // nothing.
    if (focused_ == focused) return;
    focused_ = focused;
    shell_.focus_changed(options_.label, focused);
}

void FakeWindow::changed() {
    shell_.publish();
}

FakeShell::FakeShell(platform::Executor& executor)
    : executor_(executor),
      bridge_(
          [this](const std::string& label, std::string text) {
              if (on_deliver) on_deliver(label, text);
              // The window is looked up when the job runs, so a text for a window destroyed in the
              // meantime is dropped.
              post_main([this, label, text = std::move(text)] {
                  if (auto* w = fake(label)) w->page().receive(text);
              });
          },
          [this] {
              // Reads the published copy, because windows_ itself changes without this lock.
              std::lock_guard lock(published_mutex_);
              return labels_;
          }) {}

Window* FakeShell::create_window(const WindowOptions& options) {
    if (options.label.empty() || windows_.count(options.label)) return nullptr;
    if (options.init_global && !valid_global_name(options.init_global->name)) return nullptr;
    auto* w = windows_.emplace(options.label, std::make_unique<FakeWindow>(*this, options))
                  .first->second.get();
    // The window is shown once it is in the map, so a focus handler called from show() can find it
    // by label.
    if (options.visible) options.focused ? w->show() : w->show_without_focus();
    publish();
    return w;
}

Window* FakeShell::window(std::string_view label) {
    return fake(label);
}

FakeWindow* FakeShell::fake(std::string_view label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void FakeShell::destroy_window(std::string_view label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The label may be the doomed window's own.
    const std::string gone(label);
    // The window leaves the map and the published lists before the handler runs, so the handler no
    // longer finds it.
    windows_.erase(it);
    publish();
    if (destroy_handler_) destroy_handler_(gone);
}

void FakeShell::close_requested(const std::string& label) {
    // A posted close may find its window already gone. After that, a handler that returns true
    // keeps the window; false or no handler destroys it.
    if (!fake(label)) return;
    if (close_handler_ && close_handler_(label)) return;
    destroy_window(label);
}

void FakeShell::focus_changed(const std::string& label, bool focused) {
    if (focus_handler_) focus_handler_(label, focused);
}

void FakeShell::request_exit(int status) {
    // A handler that returns true stops the exit; otherwise the status is only recorded and the
    // process runs on.
    if (exit_handler_ && exit_handler_(status)) return;
    exited = status;
}

std::vector<Rect> FakeShell::protected_rects() const {
    std::lock_guard lock(published_mutex_);
    return protected_;
}

void FakeShell::publish() {
    std::vector<std::string> labels;
    std::vector<Rect> rects;
    for (const auto& [label, w] : windows_) {
        labels.push_back(label);
        if (w->options().excluded_from_capture && w->is_visible() && !w->is_minimized()) {
            const auto p = w->outer_position();
            const auto s = w->inner_size();
            rects.push_back({p.x, p.y, s.width, s.height});
        }
    }
    std::lock_guard lock(published_mutex_);
    labels_ = std::move(labels);
    protected_ = std::move(rects);
}

std::optional<std::string> FakeShell::save_dialog(
    const std::string& label, const SaveDialog& options,
    std::function<void(std::optional<std::string>)> done) {
    // Label and options are copied because the job may outlive the caller's references;
    // save_answer is read only when the job runs.
    post_main([this, label, options, done = std::move(done)] {
        done(save_answer ? save_answer(label, options) : std::nullopt);
    });
    return std::nullopt;
}

}  // namespace shell::headless
