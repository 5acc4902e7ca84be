// Another program's window to drop onto. "save URI" speaks XdndDirectSave, answering the
// proposed name with URI followed by that name; "uris" takes "text/uri-list". What it got goes into
// the answer file once, written whole: for "save" the proposed name, a line break and the source's
// answer; for "uris" the list.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "corner_window.h"

namespace {

std::string g_answer_file;
std::string g_mode;
std::string g_uri;
std::string g_name;

GdkAtom wanted() {
    return gdk_atom_intern_static_string(g_mode == "save" ? "XdndDirectSave0" : "text/uri-list");
}

void write_answer(const std::string& text) {
    const std::string part = g_answer_file + ".part";
    if (FILE* f = std::fopen(part.c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::rename(part.c_str(), g_answer_file.c_str());
    }
}

gboolean motion(GtkWidget*, GdkDragContext* c, gint, gint, guint time, gpointer) {
    gdk_drag_status(c, GDK_ACTION_COPY, time);
    return TRUE;
}

// For a direct save: the proposed name read from the source's window, the full URI written back.
gboolean drop(GtkWidget* widget, GdkDragContext* c, gint, gint, guint time, gpointer) {
    if (g_mode == "save") {
        GdkWindow* source = gdk_drag_context_get_source_window(c);
        GdkAtom property = gdk_atom_intern_static_string("XdndDirectSave0");
        GdkAtom text = gdk_atom_intern_static_string("text/plain");
        guchar* data = nullptr;
        gint length = 0;
        if (source != nullptr && gdk_property_get(source, property, text, 0, 4096, FALSE, nullptr,
                                                  nullptr, &length, &data)) {
            g_name.assign(reinterpret_cast<const char*>(data), size_t(length));
            g_free(data);
        }
        const std::string uri = g_uri + g_name;
        gdk_property_change(source, property, text, 8, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(uri.data()), gint(uri.size()));
    }
    gtk_drag_get_data(widget, c, wanted(), time);
    return TRUE;
}

void received(GtkWidget*, GdkDragContext* c, gint, gint, GtkSelectionData* data, guint, guint time,
              gpointer) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    std::string got = bytes != nullptr && length > 0
                          ? std::string(reinterpret_cast<const char*>(bytes), size_t(length))
                          : std::string();
    write_answer(g_mode == "save" ? g_name + "\n" + got : got);
    gtk_drag_finish(c, TRUE, FALSE, time);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) return 2;
    g_answer_file = argv[2];
    g_mode = argv[3];
    if (g_mode == "save") {
        if (argc < 5) return 2;
        g_uri = argv[4];
    }
    return viewer_x::run_corner_window(argv[1], [](GtkWidget* box) {
        const GtkTargetEntry target = {
            const_cast<gchar*>(g_mode == "save" ? "XdndDirectSave0" : "text/uri-list"), 0, 0};
        gtk_drag_dest_set(box, GtkDestDefaults(0), &target, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-motion", G_CALLBACK(motion), nullptr);
        g_signal_connect(box, "drag-drop", G_CALLBACK(drop), nullptr);
        g_signal_connect(box, "drag-data-received", G_CALLBACK(received), nullptr);
    });
}
