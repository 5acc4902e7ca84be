// The bare window on the embedded UI.
#include "bare_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/assets.h"

namespace {

// Answers one "bare" request from the embedded asset table. A path that isn't in the table and an
// asset that can't be unpacked end in the same not-found error.
void serve(WebKitURISchemeRequest* request, gpointer) {
    const auto* asset =
        shell::find_asset(halvane_ui_assets(), webkit_uri_scheme_request_get_path(request));
    const auto bytes = asset ? shell::unpack(*asset) : std::nullopt;
    if (!bytes) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    // WebKit reads the stream after this function has returned and `bytes` is gone, so the stream
    // owns a copy and releases it with g_free.
    auto* stream = g_memory_input_stream_new_from_data(
        g_memdup2(bytes->data(), bytes->size()), static_cast<gssize>(bytes->size()), g_free);
    const std::string type(asset->content_type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()),
                                     type.c_str());
    g_object_unref(stream);
}

}  // namespace

BareView open_bare_ui_page(const std::string& page, const char* role) {
    // The static initializer runs once per process: the default context is shared, and a scheme
    // can be registered in it only once.
    static const bool registered = [] {
        auto* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
        auto* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
        return true;
    }();
    (void)registered;
    BareView bare;
    bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (role) gtk_window_set_role(GTK_WINDOW(bare.window), role);
    gtk_window_set_default_size(GTK_WINDOW(bare.window), 1280, 800);
    bare.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
    gtk_widget_show_all(bare.window);
    webkit_web_view_load_uri(bare.view, ("bare://app" + page).c_str());
    return bare;
}
