// The appindicator tray icon and its menu.
#include "app/shell/gtk/tray_indicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace shell::gtk {
namespace {

// Puts an icon with a menu in the desktop's tray and turns GTK signals into the tray's callbacks.
// The constructor gives the indicator an empty menu, set_items() refills that same menu, and an
// activated entry hands its id to on_click. Changes of the tray's host arrive in on_connection(),
// which keeps the flag that host_present() returns.
struct Click {
    TrayIndicator* tray;
    std::string id;
};

}  // namespace

TrayIndicator::TrayIndicator(const std::string& id, const std::string& icon_png) {
    indicator_ =
        app_indicator_new(id.c_str(), icon_png.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection),
                     this);
    menu_ = gtk_menu_new();
    // A new menu has only a floating reference; sinking it gives this object its own, which the
    // destructor drops.
    g_object_ref_sink(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

TrayIndicator::~TrayIndicator() {
    // Disconnected first, so the status change below cannot call back into a tray that is being
    // destroyed.
    g_signal_handlers_disconnect_by_data(indicator_, this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

void TrayIndicator::set_title(const std::string& title) {
    app_indicator_set_title(indicator_, title.c_str());
}

void TrayIndicator::set_items(const std::vector<TrayItem>& items) {
    GList* old = gtk_container_get_children(GTK_CONTAINER(menu_));
    // Destroying an entry also takes it out of the menu; the list is a separate copy, so the walk
    // stays valid.
    for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(old);
    for (const auto& item : items) {
        if (item.is_separator()) {
            auto* line = gtk_separator_menu_item_new();
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), line);
            gtk_widget_show(line);
            continue;
        }
        auto* entry = gtk_menu_item_new_with_label(item.text.c_str());
        // The signal's closure owns the Click and frees it with the entry, so the id outlives the
        // caller's items.
        g_signal_connect_data(
            entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                auto* c = static_cast<Click*>(data);
                if (c->tray->on_click) c->tray->on_click(c->id);
            }),
            new Click{this, item.id},
            [](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
        gtk_widget_show(entry);
    }
    // The indicator sends its menu's layout again only when it is set again.
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
}

void TrayIndicator::on_connection(AppIndicator*, int connected, void* self) {
    auto* tray = static_cast<TrayIndicator*>(self);
    tray->host_present_ = connected;
    if (tray->on_host_changed) tray->on_host_changed(connected);
}

}  // namespace shell::gtk
