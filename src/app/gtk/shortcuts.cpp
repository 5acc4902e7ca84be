// Accelerators on the main window.
#include "app/gtk/shortcuts.h"

#include <gtk/gtk.h>

namespace app::gtk {
namespace {

// Each call builds a fresh accelerator group, attaches it to the window and stores its pointer
// under this key, so that the next call can detach the old group first. A key press reaches
// activated, which passes the shortcut's id to the callback.
constexpr const char* kGroupKey = "halvane-shortcuts";

struct Chosen {
    std::function<void(const std::string&)> chosen;
    std::string id;
};

gboolean activated(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    auto* c = static_cast<Chosen*>(data);
    c->chosen(c->id);
    // TRUE marks the key press as handled.
    return TRUE;
}

}  // namespace

void set_shortcuts(GtkWidget* window, const std::vector<Shortcut>& shortcuts,
                   std::function<void(const std::string& id)> chosen) {
    auto* w = GTK_WINDOW(window);
    if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), kGroupKey))) {
        gtk_window_remove_accel_group(w, old);
        g_object_set_data(G_OBJECT(window), kGroupKey, nullptr);
    }
    auto* group = gtk_accel_group_new();
    for (const auto& s : shortcuts) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(s.accelerator.c_str(), &key, &mods);
        // GTK reports text it cannot parse as key 0; that shortcut is skipped and the rest are
        // still bound.
        if (key == 0) continue;
        // Each closure owns its own Chosen, deleted by the notifier when the closure is finalized.
        auto* closure =
            g_cclosure_new(G_CALLBACK(activated), new Chosen{chosen, s.id},
                           [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); });
        gtk_accel_group_connect(group, key, mods, GTK_ACCEL_VISIBLE, closure);
    }
    gtk_window_add_accel_group(w, group);
    // The window holds the group; the data only lets the next call find it.
    g_object_set_data(G_OBJECT(window), kGroupKey, group);
    // Drops the creation reference, leaving the window's, so removing the group later can free it.
    g_object_unref(group);
}

}  // namespace app::gtk
