// shell_bench: the desktop shell against bare WebKitGTK in the same run.
//   roundtrip p50_us= bare_p50_us= ratio=     an awaited echo command, timed natively by the gaps
//                                             between arrivals, against a bare reply handler
//   channel msgs_per_s= bare_msgs_per_s= ratio=  10,000 messages from a worker thread against
//                                             bare async function calls (ratio: bare / shell)
//   cold_start first_paint_ms= bare_ms= ratio=   exec to first paint of halvane-shell-demo
//                                             against a bare window showing the same page
// It runs itself on a display and a session bus of its own (xvfb-run, dbus-run-session).
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/gtk/gtk_shell.h"
#include "../own_session.h"
#include "app/shell/gtk/gtk_window.h"
#include "bare_view.h"
#include "tools/shell-demo/first_paint.h"

const shell::AssetTable& shell_bench_pages();

namespace {

using Clock = std::chrono::steady_clock;
// Each round sends 600 echoes; without the first 100 arrivals 499 gaps remain, 2495 over five
// rounds. kMessages must equal the 10000 written out in bare_channel's drain script.
constexpr int kWarmup = 100, kRounds = 5, kMessages = 10000, kStarts = 3;

double us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Sorts its own copy. An even count gives the upper of the two middle values ({1, 2, 3, 4} gives
// 3), an empty list 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each pass blocks until the default main context dispatches something, so `done` must become true
// through a callback run there. A flag set by another thread alone would not wake it.
void pump_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Runs `body` as an async function in `view` and waits for it.
void run_js(WebKitWebView* view, const char* body) {
    // The callback writes to this local through a pointer, so the function can't return before the
    // callback has run. A script that throws is reported and ends the wait as well.
    bool done = false;
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* r, gpointer d) {
            GError* e = nullptr;
            if (auto* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(v), r, &e))
                g_object_unref(value);
            if (e) std::fprintf(stderr, "shell_bench: %s\n", e->message);
            g_clear_error(&e);
            *static_cast<bool*>(d) = true;
        },
        &done);
    pump_until([&] { return done; });
}

// The pages await each reply before they post again, so the gap between two arrivals is one whole
// round trip. The first gap counted is between arrivals 100 and 101 (from zero); with fewer
// arrivals the result is empty.
std::vector<double> gaps_us(const std::vector<Clock::time_point>& arrivals) {
    std::vector<double> out;
    for (size_t i = kWarmup + 1; i < arrivals.size(); ++i)
        out.push_back(us(arrivals[i] - arrivals[i - 1]));
    return out;
}

// The bare side: a view with its own reply handler and page, no shell.
struct Bare {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<Clock::time_point> arrivals;
};

// Echoes the message as text. The arrival is stamped before any conversion, as handle() does for
// the shell's echo, so both sides are timed at the same point.
gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer data) {
    static_cast<Bare*>(data)->arrivals.push_back(Clock::now());
    char* text = jsc_value_to_string(value);
    auto* answer = jsc_value_new_string(jsc_value_get_context(value), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

// The signal handler keeps the address of `bare`, so the struct must neither move nor end before
// its view does.
void make_bare(Bare& bare) {
    auto* manager = webkit_user_content_manager_new();
    // The handler is registered and connected before the page loads, so that its script finds it.
    // The part after "::" in the signal name must be this same name.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare",
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(bare_message),
                     &bare);
    bare.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bare.window), 480, 320);
    gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
    gtk_widget_show_all(bare.window);
    // recv() resolves the drain promise only when the count equals `want` exactly, so `got` must
    // start from 0 before each drain.
    webkit_web_view_load_html(
        bare.view,
        "<script>window.loop = async (n) => { for (let i = 0; i < n; i++) "
        "await webkit.messageHandlers.bare.postMessage(JSON.stringify({i})); };"
        "window.got = 0; window.recv = () => window.got++;"
        "window.drain = (n) => new Promise((r) => { window.want = n; window.done = r; });"
        "window.recv = () => { if (++window.got === window.want) window.done(); };"
        "</script>",
        "halvane-bench://bare/");
    pump_until([&] { return !webkit_web_view_is_loading(bare.view); });
}

// Sends `kMessages` texts from a worker thread, each as an async function call with the text
// passed as an argument, as the shell does, without the shell.
double bare_channel(Bare& bare) {
    run_js(bare.view, "window.got = 0; return 1;");
    const auto start = Clock::now();
    bool finished = false;
    // Asked for before the worker exists, so `want` is set in the page ahead of the first recv().
    // The messages themselves go out only once pump_until below runs the main loop.
    webkit_web_view_call_async_javascript_function(
        bare.view, "await window.drain(10000); return 1;", -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &finished);
    std::thread worker([&] {
        for (int i = 0; i < kMessages; ++i) {
            auto* text = g_strdup_printf("{\"kind\":\"channel\",\"id\":1,\"message\":%d}", i);
            // WebKit may be called only on the main thread, so the worker just queues a callback
            // there. Callbacks of one priority run in the order they were added, which keeps the
            // messages in order.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer d) -> gboolean {
                    // The callback owns the pair and its text. The variant holds its own copy of
                    // the string, so both can be freed as soon as the call is made.
                    auto* b = static_cast<std::pair<Bare*, char*>*>(d);
                    GVariantBuilder args;
                    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
                    // The dictionary's key becomes the argument's name in the script, the `m` in
                    // "window.recv(m)".
                    g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(b->second));
                    webkit_web_view_call_async_javascript_function(
                        b->first->view, "window.recv(m)", -1, g_variant_builder_end(&args), nullptr,
                        nullptr, nullptr, nullptr, nullptr);
                    g_free(b->second);
                    delete b;
                    return G_SOURCE_REMOVE;
                },
                new std::pair<Bare*, char*>(&bare, text), nullptr);
        }
    });
    pump_until([&] { return finished; });
    // The drain ends only after the last message, so the worker has queued everything by now and
    // the join hardly adds to the time.
    worker.join();
    return kMessages / std::chrono::duration<double>(Clock::now() - start).count();
}

// Milliseconds from exec to the child's "first-paint…" line.
std::optional<double> first_paint_ms(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Leaves without running the parent's exit handlers or flushing its stdio buffers a second
        // time.
        _exit(127);
    }
    // While the parent held a write end of its own, read() would never report the end of the
    // output, and a child that died early would hang the loop.
    close(out[1]);
    std::string text;
    char buf[256];
    std::optional<double> ms;
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<size_t>(n));
        // The text is gathered over several reads, because the line may arrive in pieces.
        if (text.find("first-paint") != std::string::npos && text.find('\n') != std::string::npos) {
            ms = us(Clock::now() - start) / 1000;
            break;
        }
    }
    close(out[0]);
    int status = 0;
    // Waits until the child is gone, so that one start doesn't run into the next.
    waitpid(pid, &status, 0);
    return ms;
}

// The child side of first_paint_ms for the bare window. The exit status is 0 only when a picture
// was taken; without one no line is printed and the parent gets no sample.
int bare_window(const std::string& page) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    const auto bare = open_bare_ui_page(page);
    int status = 1;
    demo::when_painted(bare.window, bare.view, [&](GdkPixbuf* picture) {
        if (picture) {
            std::printf("first-paint\n");
            // Stdout is a pipe here and so fully buffered: unflushed, the line would arrive only
            // at exit and the teardown would be timed too.
            std::fflush(stdout);
            status = 0;
        }
        gtk_main_quit();
    });
    gtk_main();
    return status;
}

bool handle(shell::Invocation& call, std::vector<Clock::time_point>& arrivals) {
    if (call.name == "echo") {
        arrivals.push_back(Clock::now());
        call.resolver.resolve(call.args);
        return true;
    }
    if (call.name == "stream") {
        // The thread outlives this call, so it takes the channel and the resolver by value and not
        // the invocation. The command resolves only after the channel has ended.
        std::thread([channel = call.channel("onProgress"), r = call.resolver] {
            for (int i = 0; i < kMessages; ++i) channel->send(i);
            channel->end();
            r.resolve(nullptr);
        }).detach();
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before own_session, so that the child opens its window directly on the display it
    // inherits.
    if (argc == 2 && std::string(argv[1]) == "--bare-window") return bare_window("/index.html");
    bench::own_session(argv, bench::Needs::display_and_bus);
    const std::string temp = std::filesystem::temp_directory_path() /
                             ("halvane-shell-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(temp);
    std::filesystem::permissions(temp, std::filesystem::perms::owner_all);
    // Set before the first start, so that the children inherit it.
    setenv("HALVANE_INSTANCE_DIR", temp.c_str(), 1);

    std::vector<double> ours, bare;
    // The cold starts come before this process initialises GTK, so the forks don't copy a display
    // connection. The two sides alternate, and a failed start just leaves out its sample.
    for (int i = 0; i < kStarts; ++i) {
        if (auto ms = first_paint_ms({HALVANE_SHELL_DEMO, "--screenshot", temp + "/shot.png"}))
            ours.push_back(*ms);
        if (auto ms = first_paint_ms({"/proc/self/exe", "--bare-window"})) bare.push_back(*ms);
    }

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "shell_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    std::vector<Clock::time_point> arrivals;
    double roundtrip = 0, bare_roundtrip = 0, rate = 0, bare_rate = 0;
    {
        // Declared before the shell that uses it, and so destroyed after it.
        platform::GlibExecutor executor;
        shell::gtk::GtkShell shell(shell_bench_pages(), executor, temp + "/storage");
        shell.bridge().set_handler([&](shell::Invocation& c) { return handle(c, arrivals); });
        shell::WindowOptions o;
        o.label = "main";
        o.size = {480, 320};
        auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(shell.create_window(o));
        pump_until([&] { return !webkit_web_view_is_loading(w->view()); });
        Bare b;
        make_bare(b);

        // Interleaved rounds, so that the machine's load falls on both sides alike.
        std::vector<double> ours_gaps, bare_gaps;
        for (int round = 0; round < kRounds; ++round) {
            // Emptied each round because gaps_us drops the warm-up from the front only; otherwise
            // the pause between rounds would count as a round trip.
            arrivals.clear();
            b.arrivals.clear();
            run_js(w->view(), "await window.echoLoop(600); return 1;");
            run_js(b.view, "await window.loop(600); return 1;");
            for (double g : gaps_us(arrivals)) ours_gaps.push_back(g);
            for (double g : gaps_us(b.arrivals)) bare_gaps.push_back(g);
        }
        roundtrip = median(ours_gaps);
        bare_roundtrip = median(bare_gaps);

        const auto start = Clock::now();
        run_js(w->view(), "return await window.drain();");
        rate = kMessages / std::chrono::duration<double>(Clock::now() - start).count();
        bare_rate = bare_channel(b);
        // Destroyed while `b` still exists, since the view's message handler points to it.
        gtk_widget_destroy(b.window);
    }
    // Above 1 the shell is slower: 30 us against 20 us gives 1.50.
    std::printf("roundtrip p50_us=%.0f bare_p50_us=%.0f ratio=%.2f\n", roundtrip, bare_roundtrip,
                roundtrip / bare_roundtrip);
    // Rates are better when higher, so this ratio is turned round and above 1 still means a slower
    // shell: 40000 messages a second against a bare 50000 gives 1.25.
    std::printf("channel msgs_per_s=%.0f bare_msgs_per_s=%.0f ratio=%.2f\n", rate, bare_rate,
                bare_rate / rate);
    std::printf("cold_start first_paint_ms=%.0f bare_ms=%.0f ratio=%.2f\n", median(ours),
                median(bare), median(ours) / median(bare));
    std::filesystem::remove_all(temp);
    return 0;
}
