// Another program's window to drag files from: a drag source of "text/uri-list" for the paths
// given after the ready file.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "corner_window.h"
#include "platform/uri_list.h"

namespace {

std::string g_uris;

void give(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(g_uris.data()), gint(g_uris.size()));
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 3) return 2;
    g_uris = platform::uri_list(std::vector<std::string>(argv + 2, argv + argc));
    return viewer_x::run_corner_window(argv[1], [](GtkWidget* box) {
        static const GtkTargetEntry kUris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, kUris, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get", G_CALLBACK(give), nullptr);
    });
}
