#pragma once
// The window of the test programs that drags start from or end in: 200x200 pixels at 0,0 of the
// screen, an event box filling it; the ready file is made once it is shown.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace viewer_x {

// The event box, set up by `prepare` before the window is shown; then runs GTK's loop.
template <typename Prepare>
int run_corner_window(const std::string& ready_path, Prepare prepare) {
    static std::string ready;
    ready = ready_path;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    prepare(box);
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         if (FILE* f = std::fopen(ready.c_str(), "w")) std::fclose(f);
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace viewer_x
