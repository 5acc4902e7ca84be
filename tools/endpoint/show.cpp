// halvane-endpoint viewer --show: prints "window 0x<xid> WxH" once the window is mapped, every
// viewer event as "event NAME TEXT", "view pictures=N size=WxH" with --stats and at the end, and
// with --sound "sound packets=N decoded=M output=pulse|none" at the end.
#include "show.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "connect.h"
#include "desk/linux_viewer.h"
#include "desk/zv.h"
#include "desk/zv_platform.h"
#include "platform/glib_executor.h"
#include "tone_sound.h"

namespace tool {
namespace {

struct Show {
    platform::GlibExecutor* executor = nullptr;
    GMainLoop* loop = nullptr;
    zv* viewer = nullptr;
    GtkWidget* window = nullptr;
    std::mutex mu;
    std::string size = "0x0";  // the last "size" event
    std::atomic<bool> was_up{false};
    bool mapped = false;
};

// Posts the quit to the main loop through the executor instead of calling it from within the
// engine's callback.
void quit_soon(Show* s) {
    s->executor->post_main([s] { g_main_loop_quit(s->loop); });
}

void on_status(void* user, uint32_t code, const char* text) {
    std::printf("status %u %s\n", code, text);
    std::fflush(stdout);
    // The attempt ends with a refusal (7), a failure (8) or the end of its session (9).
    if (code == 7 || code == 8 || code == 9) quit_soon(static_cast<Show*>(user));
}

void on_session(void* user, int32_t up) {
    std::printf("session %s\n", up ? "up" : "down");
    std::fflush(stdout);
    // Set once and not cleared when the session goes down, because run_show derives its exit
    // status from whether a session ever came up.
    if (up) static_cast<Show*>(user)->was_up = true;
}

void on_event(void* user, const char* name, const char* text) {
    auto* s = static_cast<Show*>(user);
    // Keeps the newest size for print_view; the lock guards the string, which the callback writes
    // and print_view reads.
    if (std::string(name) == "size") {
        std::lock_guard lock(s->mu);
        s->size = text;
    }
    std::printf("event %s %s\n", name, text);
    std::fflush(stdout);
}

// Copies the size under the lock and prints afterwards, so on_event never waits for the output.
void print_view(Show* s) {
    std::string size;
    {
        std::lock_guard lock(s->mu);
        size = s->size;
    }
    std::printf("view pictures=%llu size=%s\n",
                static_cast<unsigned long long>(desk::zv_pictures_shown(s->viewer)), size.c_str());
    std::fflush(stdout);
}

// The view covers the window's content whatever its size.
void cover(Show* s) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(s->window), &w, &h);
    zv_show(s->viewer, s->window, 0, 0, w, h);
}

gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer user) {
    auto* s = static_cast<Show*>(user);
    // A window can be mapped again, for example after being minimised; the line is printed only
    // the first time.
    if (s->mapped) return FALSE;
    s->mapped = true;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    std::printf("window 0x%lx %dx%d\n", gdk_x11_window_get_xid(gtk_widget_get_window(window)), w,
                h);
    std::fflush(stdout);
    return FALSE;
}

GtkWidget* make_window(Show* s, const Options& o) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "halvane-endpoint viewer");
    gtk_window_set_default_size(GTK_WINDOW(w), o.window_w, o.window_h);
    g_signal_connect(w, "map-event", G_CALLBACK(on_mapped), s);
    // The swapped form passes the Show first, so the handler needs neither widget nor event.
    // Returning FALSE lets GTK go on handling the resize.
    g_signal_connect_swapped(w, "configure-event", G_CALLBACK(+[](Show* show) {
                                 cover(show);
                                 return FALSE;
                             }),
                             s);
    // TRUE keeps GTK from destroying the window itself; run_show still needs it and destroys it
    // after the viewer is freed.
    g_signal_connect_swapped(w, "delete-event", G_CALLBACK(+[](Show* show) {
                                 g_main_loop_quit(show->loop);
                                 return TRUE;
                             }),
                             s);
    return w;
}

void add_timers(Show* s, const Options& o) {
    // The plus turns the lambda into a plain function pointer, which fits both the signal sources
    // and the timeout. All of them hold a pointer to the Show, which must live as long as the loop
    // runs.
    auto quit = +[](gpointer user) {
        g_main_loop_quit(static_cast<Show*>(user)->loop);
        return gboolean(G_SOURCE_REMOVE);
    };
    g_unix_signal_add(SIGINT, quit, s);
    g_unix_signal_add(SIGTERM, quit, s);
    // GLib counts in milliseconds, so 2.5 seconds becomes 2500.
    if (o.run_for_s > 0) g_timeout_add(guint(o.run_for_s * 1000), quit, s);
    if (o.stats_every_s > 0)
        g_timeout_add(
            guint(o.stats_every_s * 1000),
            +[](gpointer user) {
                print_view(static_cast<Show*>(user));
                return gboolean(G_SOURCE_CONTINUE);
            },
            s);
}

}  // namespace

// Runs the viewer on the GTK main loop until the window closes, a signal or the time limit comes,
// or the attempt ends. Returns 2 when setup or the final free fails, 1 when no session came up,
// otherwise 0.
int run_show(const Options& o) {
    std::string password;
    if (o.password_stdin) password = read_password();
    if (!gtk_init_check(nullptr, nullptr)) {
        // The password was read before GTK was tried, so the early exits ahead of connect_viewer
        // have to wipe it themselves.
        wipe(password);
        std::fprintf(stderr, "halvane-endpoint: --show needs a display: none at DISPLAY=%s\n",
                     g_getenv("DISPLAY") != nullptr ? g_getenv("DISPLAY") : "(unset)");
        return 2;
    }
    platform::GlibExecutor executor;
    // The platform is set before zv_new, and it refers to the executor, which is declared first
    // and so outlives the Show.
    desk::zv_use_platform(desk::linux_viewer_platform(executor));
    Show s;
    s.executor = &executor;
    s.loop = g_main_loop_new(nullptr, FALSE);
    const ViewerConfig config = viewer_config(o, &s, on_status, on_session, on_event);
    s.viewer = zv_new(&config);
    if (s.viewer == nullptr) {
        wipe(password);
        std::fprintf(stderr, "halvane-endpoint: the viewer did not start\n");
        g_main_loop_unref(s.loop);
        return 2;
    }
    if (connect_viewer(zv_ep(s.viewer), o, password) != 0) {
        zv_free_checked(s.viewer);
        g_main_loop_unref(s.loop);
        return 2;
    }
    s.window = make_window(&s, o);
    gtk_widget_show_all(s.window);
    // Starts with the requested size; later configure events replace it with the real one through
    // cover.
    zv_show(s.viewer, s.window, 0, 0, o.window_w, o.window_h);
    add_timers(&s, o);
    g_main_loop_run(s.loop);
    // The summaries read from the viewer, so they come before it is closed and freed.
    print_view(&s);
    if (o.sound) print_sound_line(desk::zv_sound(s.viewer));
    zv_close(s.viewer);
    // The result is kept rather than acted on at once, so the window and the loop are released
    // even when the free reports a failure. The viewer goes before the window it was shown in.
    const int freed = zv_free_checked(s.viewer);
    gtk_widget_destroy(s.window);
    g_main_loop_unref(s.loop);
    if (freed != 0) return 2;
    return s.was_up ? 0 : 1;
}

}  // namespace tool
