// Drags out of the GTK picture view: XdndDirectSave into the target's folder, or files saved into
// a private folder for targets that only take "text/uri-list".
#include "gtk_drag_out.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <strings.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/uri_list.h"

namespace platform::gtk_drag {
namespace {

constexpr guint kDirectSave = 0;
constexpr guint kUriList = 1;
constexpr auto kUriListWait = std::chrono::seconds(5);

GdkAtom direct_save_atom() {
    return gdk_atom_intern_static_string("XdndDirectSave0");
}
GdkAtom text_plain_atom() {
    return gdk_atom_intern_static_string("text/plain");
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The URI the target wrote on the drag's source window.
std::optional<std::string> target_uri(GdkDragContext* c) {
    GdkWindow* window = gdk_drag_context_get_source_window(c);
    guchar* data = nullptr;
    gint length = 0;
    if (window == nullptr || !gdk_property_get(window, direct_save_atom(), text_plain_atom(), 0,
                                               4096, FALSE, nullptr, nullptr, &length, &data))
        return std::nullopt;
    std::string uri(reinterpret_cast<const char*>(data), size_t(std::max(length, 0)));
    g_free(data);
    return uri;
}

}  // namespace

std::optional<std::string> direct_save_path(std::string_view uri, std::string_view this_host) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size() || strncasecmp(uri.data(), kScheme.data(), kScheme.size()) != 0)
        return std::nullopt;
    const std::string_view rest = uri.substr(kScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    const bool ours = host.empty() ||
                      (host.size() == 9 && strncasecmp(host.data(), "localhost", 9) == 0) ||
                      (!this_host.empty() && host.size() == this_host.size() &&
                       strncasecmp(host.data(), this_host.data(), host.size()) == 0);
    if (!ours) return std::nullopt;
    return file_uri_path(std::string(kScheme) + std::string(rest.substr(slash)));
}

DragOut::DragOut(GtkWidget* source, std::string cache_folder)
    : source_(source), cache_folder_(std::move(cache_folder)) {
    g_signal_connect(source_, "drag-begin", G_CALLBACK(on_begin), this);
    g_signal_connect(source_, "drag-data-get", G_CALLBACK(on_data_get), this);
    g_signal_connect(source_, "drag-end", G_CALLBACK(on_end), this);
}

DragOut::~DragOut() {
    g_signal_handlers_disconnect_by_data(source_, this);
    if (motion_ != nullptr) gdk_event_free(motion_);
    for (const std::string& folder : private_folders_) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

void DragOut::note_motion(const GdkEventMotion& e) {
    if ((e.state & GDK_BUTTON1_MASK) == 0) return;
    if (motion_ != nullptr) gdk_event_free(motion_);
    motion_ = gdk_event_copy(reinterpret_cast<const GdkEvent*>(&e));
}

bool DragOut::begin(std::vector<DragOutItem> items, std::shared_ptr<DragOutSaver> saver) {
    if (motion_ == nullptr || items.empty() || !saver) return false;
    static const GtkTargetEntry kTargets[] = {
        {const_cast<gchar*>("XdndDirectSave0"), 0, kDirectSave},
        {const_cast<gchar*>("text/uri-list"), 0, kUriList}};
    GtkTargetList* targets = gtk_target_list_new(kTargets, 2);
    items_ = std::move(items);
    saver_ = std::move(saver);
    answered_save_.reset();
    answered_uris_.reset();
    const auto& m = motion_->motion;
    drag_ = gtk_drag_begin_with_coordinates(source_, targets, GDK_ACTION_COPY, 1, motion_, int(m.x),
                                            int(m.y));
    gtk_target_list_unref(targets);
    if (drag_ == nullptr) {
        items_.clear();
        saver_.reset();
        return false;
    }
    gdk_event_free(motion_);
    motion_ = nullptr;
    return true;
}

// The first thing's name is proposed to a target that saves directly. GTK tells of the drag's
// beginning before it hands the drag back.
void DragOut::on_begin(GtkWidget*, GdkDragContext* c, gpointer self) {
    auto* d = static_cast<DragOut*>(self);
    if (d->items_.empty()) return;
    d->drag_ = c;
    const DragOutItem& first = d->items_.front();
    gtk_drag_set_icon_name(c, first.folder ? "folder" : "text-x-generic", 0, 0);
    if (GdkWindow* window = gdk_drag_context_get_source_window(c))
        gdk_property_change(window, direct_save_atom(), text_plain_atom(), 8, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(first.shown.data()),
                            gint(first.shown.size()));
}

void DragOut::on_data_get(GtkWidget*, GdkDragContext* c, GtkSelectionData* data, guint info, guint,
                          gpointer self) {
    auto* d = static_cast<DragOut*>(self);
    if (c != d->drag_) return;
    std::string answer;
    if (info == kDirectSave) {
        if (!d->answered_save_) d->answered_save_ = d->direct_save_answer(c);
        answer = *d->answered_save_;
    } else {
        if (!d->answered_uris_) d->answered_uris_ = d->saved_uri_list();
        answer = *d->answered_uris_;
    }
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(answer.data()), gint(answer.size()));
}

// "S" once the saves started in the target's folder, "E" when it names none of this host's.
std::string DragOut::direct_save_answer(GdkDragContext* c) {
    const auto uri = target_uri(c);
    const auto path = uri ? direct_save_path(*uri, g_get_host_name()) : std::nullopt;
    if (!path) return "E";
    const std::string folder = std::filesystem::path(*path).parent_path().string();
    if (!is_folder(folder)) return "E";
    bool started = false;
    for (size_t i = 0; i < items_.size(); ++i)
        started = saver_->start(i, folder + "/" + items_[i].name) > 0 || started;
    return started ? "S" : "E";
}

// Every thing saved into a new private folder; those not done within the wait are cancelled and
// left out. The saves run off this thread, so waiting here holds up nothing they need.
std::string DragOut::saved_uri_list() {
    std::error_code ec;
    std::filesystem::create_directories(cache_folder_, ec);
    std::string folder = cache_folder_ + "/drag-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        g_warning("no private folder for a drag out in %s", cache_folder_.c_str());
        return {};
    }
    private_folders_.push_back(folder);
    std::vector<std::pair<int, std::string>> saves;
    for (size_t i = 0; i < items_.size(); ++i) {
        std::string path = folder + "/" + items_[i].name;
        const int id = saver_->start(i, path);
        if (id > 0) saves.emplace_back(id, std::move(path));
    }
    const auto end = std::chrono::steady_clock::now() + kUriListWait;
    std::vector<std::string> saved;
    for (const auto& [id, path] : saves) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            end - std::chrono::steady_clock::now());
        if (saver_->wait(id, uint64_t(std::max<int64_t>(left.count(), 0)))) {
            saved.push_back(path);
        } else {
            saver_->cancel(id);
        }
    }
    return uri_list(saved);
}

void DragOut::on_end(GtkWidget*, GdkDragContext* c, gpointer self) {
    auto* d = static_cast<DragOut*>(self);
    if (c != d->drag_) return;
    if (GdkWindow* window = gdk_drag_context_get_source_window(c))
        gdk_property_delete(window, direct_save_atom());
    d->drag_ = nullptr;
    d->items_.clear();
    d->saver_.reset();
}

}  // namespace platform::gtk_drag
