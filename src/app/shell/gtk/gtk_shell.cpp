// The GTK shell: the web context with the asset scheme, the windows by label, delivery to pages.
#include "app/shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/file_manager.h"
#include "app/shell/gtk/file_dialog.h"
#include "app/shell/gtk/automation.h"
#include "app/shell/gtk/gtk_window.h"
#include "app/shell/languages.h"
#include "app/shell/navigation.h"

namespace shell::gtk {
namespace {

// Keeps one web context and the windows made on it by label, and serves their pages from the
// embedded assets. The window map belongs to the main thread; `publish` copies the labels and the
// capture-protected rectangles out of it under a mutex, for readers elsewhere. Text for a page and
// save dialogs are posted to the main thread and look their window up there. `run` keeps GTK's
// loop going until `request_exit` goes through, then makes `post` refuse new steps and runs those
// still waiting.
void fail_request(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Answers halvane://app/PATH from the embedded table, with the content policy on every reply.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& shell = *static_cast<GtkShell*>(data);
    // An empty path, an unknown asset and one that does not unpack all end in the same error
    // reply.
    const auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
    const Asset* asset = path.empty() ? nullptr : find_asset(shell.assets(), path);
    const auto bytes = asset ? unpack(*asset) : std::nullopt;
    if (!bytes) return fail_request(request, "no such asset");
    // `g_bytes_new` copies, as the stream may be read after `bytes` has gone out of scope. The
    // stream and the response then hold references of their own, so the local ones are dropped
    // along the way.
    auto* gbytes = g_bytes_new(bytes->data(), bytes->size());
    auto* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    g_object_unref(stream);
    const std::string type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                page_policy(shell.assets()).c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes ownership of `headers`, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

GtkShell::GtkShell(const AssetTable& assets, platform::GlibExecutor& executor,
                   std::string storage_dir)
    : assets_(assets),
      executor_(executor),
      bridge_(
          [this](const std::string& label, std::string text) { deliver(label, std::move(text)); },
          [this] {
              // The bridge gets the published copy, because `windows_` itself is changed without a
              // lock.
              std::lock_guard lock(published_mutex_);
              return labels_;
          }) {
    auto* data = webkit_website_data_manager_new("base-data-directory", storage_dir.c_str(),
                                                 "base-cache-directory",
                                                 (storage_dir + "/cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (automation_switch()) allow_automation(context_, *this);
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_asset, this, nullptr);
    // Without a list the engine reads LANG alone: "C" for a bare environment, which formats
    // numbers without grouping, and never more than one language.
    std::vector<std::string> names;
    for (const gchar* const* n = g_get_language_names(); *n; ++n) names.emplace_back(*n);
    languages_ = preferred_languages(names);
    // The pointers borrow from `languages_`, so that list must be complete before they are taken;
    // the null marks the end for WebKit.
    std::vector<const char*> list;
    for (const auto& tag : languages_) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_, list.data());
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

GtkShell::~GtkShell() {
    // Windows go before the context their views use. Left to member destruction they would also
    // outlive the handlers, mutexes and published lists, which are declared after the map.
    windows_.clear();
    g_object_unref(context_);
}

Window* GtkShell::create_window(const WindowOptions& options) {
    // Labels are the map's keys and the addresses for delivery, so an empty or taken one is
    // refused before anything is built.
    if (options.label.empty() || windows_.count(options.label)) return nullptr;
    if (options.init_global && !valid_global_name(options.init_global->name)) return nullptr;
    auto window = std::make_unique<GtkShellWindow>(*this, options);
    auto* raw = window.get();
    windows_.emplace(options.label, std::move(window));
    // An update during construction would have missed the window, which was not in the map yet.
    publish();
    return raw;
}

Window* GtkShell::window(std::string_view label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::destroy_window(std::string_view label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The label may be the doomed window's own.
    const std::string gone(label);
    // The window leaves the map and the published lists before it dies, so a lookup during its
    // teardown cannot find it. The handler runs last, when the label is free again.
    auto doomed = std::move(it->second);
    windows_.erase(it);
    publish();
    doomed.reset();
    if (destroy_handler_) destroy_handler_(gone);
}

// A handler returning true keeps the window. Without a handler the close goes through, and the
// window is gone on return.
void GtkShell::close_requested(const std::string& label, bool* cancel) {
    *cancel = close_handler_ && close_handler_(label);
    if (!*cancel) destroy_window(label);
}

void GtkShell::request_exit(int status) {
    if (exit_handler_ && exit_handler_(status)) return;
    // An exit asked for before `run` is only recorded, and `run` then skips the loop. The optional
    // tells status 0 from no exit at all.
    exit_status_ = status;
    if (running_) gtk_main_quit();
}

int GtkShell::run() {
    if (!exit_status_) {
        running_ = true;
        gtk_main();
        running_ = false;
    }
    // A task awaiting a step on the main thread would wait for good once the loop is gone, and
    // the runtime's join with it: later steps are refused, and those already posted still run.
    {
        std::lock_guard lock(post_mutex_);
        loop_ended_ = true;
    }
    executor_.run_waiting();
    return exit_status_.value_or(0);
}

std::vector<Rect> GtkShell::protected_rects() const {
    std::lock_guard lock(published_mutex_);
    return protected_;
}

// The lists are built before the lock is taken, so readers wait only for the two moves and never
// see a half-filled list.
void GtkShell::publish() {
    std::vector<std::string> labels;
    std::vector<Rect> rects;
    for (const auto& [label, w] : windows_) {
        labels.push_back(label);
        if (!w->options().excluded_from_capture) continue;
        for (const auto& r : w->screen_rects()) rects.push_back(r);
    }
    std::lock_guard lock(published_mutex_);
    labels_ = std::move(labels);
    protected_ = std::move(rects);
}

void GtkShell::deliver(const std::string& label, std::string text) {
    executor_.post_main([this, label, text = std::move(text)] {
        const auto it = windows_.find(label);
        if (it != windows_.end()) it->second->deliver(text);
    });
}

std::optional<std::string> GtkShell::post(std::function<void()> step) {
    // `run` sets `loop_ended_` under this same lock before its last `run_waiting`, so a step is
    // either refused or queued in time for that call.
    std::lock_guard lock(post_mutex_);
    if (loop_ended_) return std::string("the main loop has ended");
    executor_.post_main(std::move(step));
    return std::nullopt;
}

Folders GtkShell::folders() const {
    return system_folders();
}

std::optional<std::string> GtkShell::show_item(const std::string& path) {
    return show_in_file_manager(path);
}

std::optional<std::string> GtkShell::save_dialog(
    const std::string& label, const SaveDialog& options,
    std::function<void(std::optional<std::string>)> done) {
    // Label and options are copied, since the caller's references may be gone when this runs. A
    // label without a window still gets a dialog, just without a parent.
    executor_.post_main([this, label, options, done = std::move(done)]() mutable {
        Window* w = window(label);
        auto* gw = dynamic_cast<GtkShellWindow*>(w);
        auto* parent = gw ? GTK_WINDOW(gw->widget()) : nullptr;
        // The qualifier picks the free function; the bare name would find this member.
        gtk::save_dialog(parent, options, std::move(done));
    });
    // Means only that the dialog was queued; the answer comes through `done`.
    return std::nullopt;
}

}  // namespace shell::gtk
