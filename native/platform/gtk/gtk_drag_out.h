#pragma once
// Drags out of the GTK picture view: the host's files become a local drag, copy only, saved where
// they are dropped. A target speaking XdndDirectSave names a folder and the saves start there
// without waiting ("S", or "E" for a folder that is not one of this host's); a "text/uri-list"
// target gets files first saved into a private folder of the cache folder, waited for up to 5 s.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/view_widget.h"

namespace platform::gtk_drag {

// The local path an XdndDirectSave target names: a "file:" URI with no host, "localhost" or
// `this_host` (any case); nothing for any other URI.
std::optional<std::string> direct_save_path(std::string_view uri, std::string_view this_host);

class DragOut {
  public:
    // `source`: the widget the drags start from; `cache_folder`: where private folders go.
    DragOut(GtkWidget* source, std::string cache_folder);
    ~DragOut();  // removes the private folders
    DragOut(const DragOut&) = delete;
    DragOut& operator=(const DragOut&) = delete;

    // Keeps the last motion with the left button held: drags start from it.
    void note_motion(const GdkEventMotion& e);
    // Starts a drag of the items from the kept motion; false without one.
    bool begin(std::vector<DragOutItem> items, std::shared_ptr<DragOutSaver> saver);

  private:
    static void on_begin(GtkWidget*, GdkDragContext* c, gpointer self);
    static void on_data_get(GtkWidget*, GdkDragContext* c, GtkSelectionData* data, guint info,
                            guint time, gpointer self);
    static void on_end(GtkWidget*, GdkDragContext* c, gpointer self);
    std::string direct_save_answer(GdkDragContext* c);
    std::string saved_uri_list();

    GtkWidget* source_;
    std::string cache_folder_;
    GdkEvent* motion_ = nullptr;
    std::vector<std::string> private_folders_;
    // The drag under way and what was answered to it (a target may ask more than once).
    GdkDragContext* drag_ = nullptr;
    std::vector<DragOutItem> items_;
    std::shared_ptr<DragOutSaver> saver_;
    std::optional<std::string> answered_save_, answered_uris_;
};

}  // namespace platform::gtk_drag
