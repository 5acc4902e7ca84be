#pragma once
// The shell without a toolkit, for unit tests on virtual time (the headless executor) and for
// tools on a real main loop: windows that keep their state as a window manager would, and a page
// per window that invokes commands through the same bridge, permission and
// resolver code as the real views, and records the events and channel messages it receives.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/shell/app_handle.h"
#include "app/shell/shell.h"
#include "platform/executor.h"
#include "platform/headless/executor.h"  // the executor unit tests run it on

namespace shell::headless {

class FakeShell;

// What a page got back for one invocation.
struct FakeReply {
    bool answered = false;
    bool ok = false;
    nlohmann::json value;  // the value, or the rejection's error
};

class FakePage {
  public:
    FakePage(FakeShell& shell, std::string label);

    // Sends a command as the page's script would; the reply arrives on the main thread.
    std::shared_ptr<FakeReply> invoke(const std::string& cmd, nlohmann::json args = {});
    // A new channel argument for invoke: {"__channel__": id}.
    nlohmann::json new_channel();
    // Whether the view would load `url`.
    bool navigate(std::string_view url) const;

    struct Event {
        std::string name;
        nlohmann::json payload;
    };
    const std::vector<Event>& events() const { return events_; }
    const std::vector<nlohmann::json>& channel_messages(uint64_t id) {
        return channels_[id].messages;
    }
    bool channel_ended(uint64_t id) { return channels_[id].ended; }
    // Init globals as the page sees them before its first script.
    const std::map<std::string, nlohmann::json>& globals() const { return globals_; }

    void receive(const std::string& text);
    void set_global(const std::string& name, nlohmann::json value) {
        globals_[name] = std::move(value);
    }

  private:
    struct ChannelLog {
        std::vector<nlohmann::json> messages;
        bool ended = false;
    };
    FakeShell& shell_;
    std::string label_;
    uint64_t next_channel_ = 1;
    std::vector<Event> events_;
    std::map<uint64_t, ChannelLog> channels_;
    std::map<std::string, nlohmann::json> globals_;
};

class FakeWindow final : public Window {
  public:
    FakeWindow(FakeShell& shell, const WindowOptions& options);
    const std::string& label() const override { return options_.label; }

    void show() override;
    void show_without_focus() override;
    void hide() override;
    void minimize() override;
    void unminimize() override;
    void maximize() override;
    void unmaximize() override;
    void set_fullscreen(bool on) override { fullscreen_ = on; }
    void set_focus() override;
    void request_close() override;
    void set_title(const std::string& title) override { title_ = title; }
    void set_size(Size size) override;
    void set_position(Point position) override;

    bool is_visible() const override { return visible_; }
    bool is_minimized() const override { return minimized_; }
    bool is_maximized() const override { return maximized_; }
    bool is_fullscreen() const override { return fullscreen_; }
    bool is_focused() const override { return focused_; }
    Size inner_size() const override;
    Point outer_position() const override { return position_; }
    std::optional<Monitor> current_monitor() const override;
    double scale_factor() const override;
    void set_input_region(const std::optional<std::vector<RoundedRect>>& rects) override {
        input_region_ = rects;
    }

    const WindowOptions& options() const { return options_; }
    const std::string& title() const { return title_; }
    const std::optional<std::vector<RoundedRect>>& input_region() const { return input_region_; }
    FakePage& page() { return page_; }

  private:
    void changed();
    void focus(bool focused);
    FakeShell& shell_;
    WindowOptions options_;
    std::string title_;
    Size size_;
    Point position_;
    bool visible_ = false, minimized_ = false, maximized_ = false, focused_ = false;
    bool fullscreen_ = false;
    std::optional<std::vector<RoundedRect>> input_region_;
    FakePage page_;
};

class FakeShell final : public Shell, public AppHandle {
  public:
    explicit FakeShell(platform::Executor& executor);

    Window* create_window(const WindowOptions& options) override;
    Window* window(std::string_view label) override;
    void destroy_window(std::string_view label) override;
    Bridge& bridge() override { return bridge_; }
    void post_main(std::function<void()> job) override { executor_.post_main(std::move(job)); }
    void set_close_handler(std::function<bool(const std::string&)> handler) override {
        close_handler_ = std::move(handler);
    }
    void set_destroy_handler(std::function<void(const std::string&)> handler) override {
        destroy_handler_ = std::move(handler);
    }
    void set_focus_handler(std::function<void(const std::string&, bool)> handler) override {
        focus_handler_ = std::move(handler);
    }
    void set_exit_handler(std::function<bool(int)> handler) override {
        exit_handler_ = std::move(handler);
    }
    void request_exit(int status) override;
    std::vector<Rect> protected_rects() const override;

    // AppHandle.
    void emit(std::string_view event, const nlohmann::json& payload) override {
        bridge_.emit(event, payload);
    }
    [[nodiscard]] std::optional<std::string> post(std::function<void()> step) override {
        post_main(std::move(step));
        return std::nullopt;
    }
    Folders folders() const override { return fake_folders; }
    [[nodiscard]] std::optional<std::string> show_item(const std::string& path) override {
        shown_items.push_back(path);
        return std::nullopt;
    }

    [[nodiscard]] std::optional<std::string> save_dialog(
        const std::string& label, const SaveDialog& options,
        std::function<void(std::optional<std::string>)> done) override;

    // Sees every text the bridge hands a page, on the thread that hands it, before the page gets
    // it; set before the first page runs. Tools print them.
    std::function<void(const std::string& label, const std::string& text)> on_deliver;

    // What folders() answers, and the paths show_item was asked to show.
    Folders fake_folders;
    std::vector<std::string> shown_items;
    // The user of the save dialog: gets the window label and the settings, answers the chosen path
    // or URL (nothing: cancelled). Unset, every dialog is cancelled. Runs on the main thread.
    std::function<std::optional<std::string>(const std::string& label, const SaveDialog&)>
        save_answer;

    // The fake screen: one monitor, of this size and scale.
    Monitor monitor{"fake-0", {0, 0, 1920, 1080}, 1};
    // The exit status once an exit went through.
    std::optional<int> exited;

    FakeWindow* fake(std::string_view label);
    FakePage& page(std::string_view label) { return fake(label)->page(); }
    platform::Executor& executor() { return executor_; }
    // The window manager's close button (main thread).
    void close_requested(const std::string& label);
    // Tells the focus handler.
    void focus_changed(const std::string& label, bool focused);
    // Refreshes what other threads read (labels, protected rectangles).
    void publish();

  private:
    platform::Executor& executor_;
    Bridge bridge_;
    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows_;
    std::function<bool(const std::string&)> close_handler_;
    std::function<bool(int)> exit_handler_;
    std::function<void(const std::string&)> destroy_handler_;
    std::function<void(const std::string&, bool)> focus_handler_;
    mutable std::mutex published_mutex_;
    std::vector<std::string> labels_;
    std::vector<Rect> protected_;
};

}  // namespace shell::headless
