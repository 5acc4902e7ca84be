// The active-application watch on GTK: emission hooks on every widget's focus events (installed
// once, for the process's life) schedule one idle check of the toplevels' is-active.
#include <gtk/gtk.h>

#include <mutex>
#include <vector>

#include "platform/gtk_app_active.h"

namespace platform {
namespace {

struct Watch {
    std::function<void(bool)> changed;
    bool told = true;  // what it was last told (main thread)
};

struct Watches {
    std::mutex mu;
    std::vector<std::weak_ptr<Watch>> all;
    guint idle = 0;       // main thread
    bool hooked = false;  // main thread
};

Watches& watches() {
    static auto* w = new Watches;  // hooks may fire until the process ends
    return *w;
}

bool any_toplevel_active() {
    GList* tops = gtk_window_list_toplevels();
    bool active = false;
    for (GList* l = tops; l != nullptr && !active; l = l->next)
        active = gtk_window_is_active(GTK_WINDOW(l->data)) != FALSE;
    g_list_free(tops);
    return active;
}

gboolean check(gpointer) {
    Watches& w = watches();
    w.idle = 0;
    const bool active = any_toplevel_active();
    std::vector<std::shared_ptr<Watch>> live;
    {
        std::lock_guard lock(w.mu);
        std::erase_if(w.all, [](const std::weak_ptr<Watch>& p) { return p.expired(); });
        for (const auto& p : w.all)
            if (auto s = p.lock()) live.push_back(std::move(s));
    }
    for (const auto& s : live) {
        if (s->told == active) continue;
        s->told = active;
        s->changed(active);
    }
    return G_SOURCE_REMOVE;
}

// The toplevel's is-active is set after these handlers run: look once the events are done.
gboolean on_focus(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
    if (n > 0 && GTK_IS_WINDOW(g_value_get_object(&params[0])) && watches().idle == 0)
        watches().idle = g_idle_add(check, nullptr);
    return TRUE;
}

void hook_once() {
    Watches& w = watches();
    // Without a display there are no windows to watch: always active.
    if (w.hooked || gdk_display_get_default() == nullptr) return;
    w.hooked = true;
    g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist from here on
    for (const char* signal : {"focus-in-event", "focus-out-event"})
        g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, on_focus, nullptr,
                                   nullptr);
}

}  // namespace

std::shared_ptr<void> watch_gtk_app_active(std::function<void(bool active)> changed) {
    hook_once();
    auto watch = std::make_shared<Watch>(Watch{std::move(changed)});
    Watches& w = watches();
    std::lock_guard lock(w.mu);
    w.all.push_back(watch);
    return watch;
}

}  // namespace platform
