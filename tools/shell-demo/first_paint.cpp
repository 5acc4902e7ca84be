// Waiting for a window's first paint and taking its picture from the X server.
#include "tools/shell-demo/first_paint.h"

#include <chrono>
#include <memory>

namespace demo {
namespace {

// Allocated in when_painted and handed as a raw pointer from on_load to painted to look, which
// deletes it after calling done.
struct Wait {
    GtkWidget* window;
    std::function<void(GdkPixbuf*)> done;
    std::chrono::steady_clock::time_point end;
};

// Null while the window has no GDK window or is not mapped. Otherwise the caller owns the picture
// and must unref it.
GdkPixbuf* x_picture(GtkWidget* window) {
    auto* gdk = gtk_widget_get_window(window);
    if (!gdk || !gtk_widget_get_mapped(window)) return nullptr;
    return gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                      gdk_window_get_height(gdk));
}

// Each frame, until the X server shows the page.
gboolean look(gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    GdkPixbuf* picture = x_picture(wait->window);
    const bool timed_out = std::chrono::steady_clock::now() >= wait->end;
    // A flat picture means the page is not visible yet, so it is dropped and the timer goes on. A
    // missing picture does the same below. Past the deadline neither is retried, and done gets
    // null unless this last picture has content.
    if (picture && !not_flat(picture) && !timed_out) {
        g_object_unref(picture);
        return G_SOURCE_CONTINUE;
    }
    if (!picture && !timed_out) return G_SOURCE_CONTINUE;
    // The picture is only lent to done: the reference is released right after, so a callback that
    // keeps it must take its own.
    wait->done(picture && not_flat(picture) ? picture : nullptr);
    if (picture) g_object_unref(picture);
    delete wait;
    return G_SOURCE_REMOVE;
}

// A script error is cleared and ignored, because the pixels decide: look starts polling every 8 ms
// either way.
void painted(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (auto* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                        result, &error))
        g_object_unref(v);
    g_clear_error(&error);
    g_timeout_add(8, look, data);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // The signal fires for several stages and again for later loads. Disconnecting keeps a second
    // load from starting another chain on a Wait that look may have deleted.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load), data);
    // The inner frame callback runs one frame after the outer one, so the page has had the chance
    // to draw a frame when the promise resolves.
    webkit_web_view_call_async_javascript_function(
        view,
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return 1;",
        -1, nullptr, nullptr, nullptr, nullptr, painted, data);
}

}  // namespace

void when_painted(GtkWidget* window, WebKitWebView* view, std::function<void(GdkPixbuf*)> done) {
    // The ten seconds start here and so include the time the page takes to load.
    auto* wait = new Wait{window, std::move(done),
                          std::chrono::steady_clock::now() + std::chrono::seconds(10)};
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), wait);
}

// Compares red, green and blue with the top left pixel at every third column and row; a 100 by 100
// picture needs at most 1156 samples. Detail that falls between the samples goes unseen, and alpha
// is ignored.
bool not_flat(GdkPixbuf* picture) {
    const auto* p = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture), n = gdk_pixbuf_get_n_channels(picture);
    const auto* first = p;
    for (int y = 0; y < gdk_pixbuf_get_height(picture); y += 3)
        for (int x = 0; x < gdk_pixbuf_get_width(picture); x += 3) {
            // Rows are stepped by the stride, since they may be padded beyond width times
            // channels.
            const auto* q = p + y * stride + x * n;
            if (q[0] != first[0] || q[1] != first[1] || q[2] != first[2]) return true;
        }
    return false;
}

}  // namespace demo
