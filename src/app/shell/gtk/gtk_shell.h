#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one GtkWindow per label whose content is a GtkOverlay
// with the web view at its base, pages served from the embedded assets on a secure custom scheme
// under the content policy, commands through script messages with replies, events and channel
// messages through async function calls (the text passed as an argument, never pasted into
// source). Made and used on the main thread, after gtk_init.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/shell/app_handle.h"
#include "app/shell/assets.h"
#include "app/shell/shell.h"
#include "platform/glib_executor.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::gtk {

class GtkShellWindow;

class GtkShell final : public Shell, public AppHandle {
  public:
    // `storage_dir`: where the views keep their local storage (kept across runs).
    GtkShell(const AssetTable& assets, platform::GlibExecutor& executor, std::string storage_dir);
    ~GtkShell() override;

    Window* create_window(const WindowOptions& options) override;
    Window* window(std::string_view label) override;
    void destroy_window(std::string_view label) override;
    Bridge& bridge() override { return bridge_; }
    void post_main(std::function<void()> job) override { executor_.post_main(std::move(job)); }
    bool on_main_thread() const { return executor_.on_main_thread(); }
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
    [[nodiscard]] std::optional<std::string> post(std::function<void()> step) override;
    Folders folders() const override;
    [[nodiscard]] std::optional<std::string> show_item(const std::string& path) override;
    [[nodiscard]] std::optional<std::string> save_dialog(
        const std::string& label, const SaveDialog& options,
        std::function<void(std::optional<std::string>)> done) override;

    // Runs GTK's loop until an exit goes through; answers its status.
    int run();

    // For the windows.
    const AssetTable& assets() const { return assets_; }
    WebKitWebContext* web_context() const { return context_; }
    // The user's preferred languages as tags, most preferred first.
    const std::vector<std::string>& languages() const { return languages_; }
    void close_requested(const std::string& label, bool* cancel);
    void focus_changed(const std::string& label, bool focused) {
        if (focus_handler_) focus_handler_(label, focused);
    }
    void publish();

  private:
    void deliver(const std::string& label, std::string text);

    const AssetTable& assets_;
    platform::GlibExecutor& executor_;
    WebKitWebContext* context_ = nullptr;
    std::vector<std::string> languages_;
    Bridge bridge_;
    std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> windows_;
    std::function<bool(const std::string&)> close_handler_;
    std::function<bool(int)> exit_handler_;
    std::function<void(const std::string&)> destroy_handler_;
    std::function<void(const std::string&, bool)> focus_handler_;
    std::optional<int> exit_status_;
    bool running_ = false;
    std::mutex post_mutex_;
    bool loop_ended_ = false;  // under post_mutex_
    mutable std::mutex published_mutex_;
    std::vector<std::string> labels_;
    std::vector<Rect> protected_;
};

}  // namespace shell::gtk
