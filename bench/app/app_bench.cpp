// app_bench: the real application against bare GTK and WebKit in the same run.
//   app_start first_frame_ms= bare_ms= ratio=
//       p50 of 5 cold starts (fresh home and data folders each), from exec to the first X frame
//       of more than one colour of the window with role "main", against a bare GTK window with a
//       web view on the same embedded index.html
//   command NAME p50_us= bare_p50_us= ratio= [p99_16_in_flight_ms= bare_p99_16_in_flight_ms=]
//       an awaited loop of the command through the shell's bridge and the dispatcher, timed
//       natively by the gaps between arrivals, against the shell's bare echo in the same views;
//       engine_close {"id":"none"} also with 16 calls in flight, each call timed by the page's
//       clock, against the echo the same way
// It runs itself on a display and a session bus of its own (xvfb-run, dbus-run-session).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../own_session.h"
#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/dispatch/runtime.h"
#include "app/shell/gtk/gtk_shell.h"
#include "app/shell/gtk/gtk_window.h"
#include "bare_view.h"
#include "base/clock.h"
#include "engine/native/services.h"
#include "engine/native/state.h"
#include "first_frame.h"

const shell::AssetTable& shell_bench_pages();

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr int kStarts = 5, kRounds = 5, kCalls = 600, kWarmup = 100, kInFlight = 16,
              kInFlightCalls = 3000;

double us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The bare window on the UI's index.html, with role "main" so that it is found as the program's
// window is; it runs until it is ended.
int bare_window() {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    open_bare_ui_page("/index.html", "main");
    gtk_main();
    return 0;
}

void pump_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Runs `body` as an async function in `view`; its result as JSON text.
std::string run_js(WebKitWebView* view, const std::string& body) {
    struct Wait {
        bool done = false;
        std::string text;
    } wait;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* r, gpointer d) {
            auto* w = static_cast<Wait*>(d);
            GError* e = nullptr;
            if (auto* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(v), r, &e)) {
                if (char* json = jsc_value_to_json(value, 0)) {
                    w->text = json;
                    g_free(json);
                }
                g_object_unref(value);
            }
            if (e) std::fprintf(stderr, "app_bench: %s\n", e->message);
            g_clear_error(&e);
            w->done = true;
        },
        &wait);
    pump_until([&] { return wait.done; });
    return wait.text;
}

std::string loop_script(const std::string& command, const std::string& args, int calls) {
    return "for (let i = 0; i < " + std::to_string(calls) +
           "; i++) { try { await window.__HALVANE_IPC__.invoke('" + command + "', " + args +
           "); } catch (e) {} } return 1;";
}

// Each call's time in milliseconds as the page sees it, `width` calls in flight at a time.
std::string in_flight_script(const std::string& command, const std::string& args, int width,
                             int calls) {
    return "const times = []; let next = 0;"
           "const worker = async () => { while (next++ < " +
           std::to_string(calls) +
           ") { const t = performance.now();"
           " try { await window.__HALVANE_IPC__.invoke('" +
           command + "', " + args +
           "); } catch (e) {} times.push(performance.now() - t); } };"
           "await Promise.all(Array.from({length: " +
           std::to_string(width) + "}, worker)); return times;";
}

std::vector<double> gaps_us(const std::vector<Clock::time_point>& arrivals) {
    std::vector<double> out;
    for (size_t i = kWarmup + 1; i < arrivals.size(); ++i)
        out.push_back(us(arrivals[i] - arrivals[i - 1]));
    return out;
}

struct CommandFigures {
    double p50_us = 0, bare_p50_us = 0, p99_in_flight_ms = -1, bare_p99_in_flight_ms = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--bare-window") return bare_window();
    bench::own_session(argv, bench::Needs::display_and_bus);
    const fs::path temp = fs::temp_directory_path() / ("halvane-app-bench-" + std::to_string(getpid()));
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::owner_all);

    FrameWatch watch;
    if (!watch.ok()) {
        std::fprintf(stderr, "app_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    if (!start_keyring(temp / "keyring"))
        std::fprintf(stderr, "app_bench: no keyring of its own; the program's may be activated\n");
    std::vector<double> ours, bare;
    for (int i = 0; i < kStarts; ++i) {
        // Alternating, so that the machine's load falls on both sides alike.
        if (auto ms = watch.first_frame_ms({HALVANE_APP_BIN},
                                     fresh_environment(temp / ("start-" + std::to_string(i)))))
            ours.push_back(*ms);
        if (auto ms = watch.first_frame_ms({"/proc/self/exe", "--bare-window"},
                                     fresh_environment(temp / ("bare-" + std::to_string(i)))))
            bare.push_back(*ms);
    }
    if (ours.size() != kStarts || bare.size() != kStarts)
        std::fprintf(stderr, "app_bench: %zu of %d starts of the program and %zu of the bare "
                     "window showed a frame\n", ours.size(), kStarts, bare.size());

    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "app_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    const std::pair<const char*, const char*> commands[] = {{"engine_config", "{}"},
                                                            {"engine_close", "{id: 'none'}"}};
    std::vector<CommandFigures> figures(std::size(commands));
    {
        platform::GlibExecutor executor;
        app::dispatch::Runtime runtime(4);
        auto services = std::make_shared<engine::Services>();
        services->runtime = runtime.executor();
        services->app_id = "app.halvane.bench";
        shell::gtk::GtkShell shell(shell_bench_pages(), executor, (temp / "storage").string());
        engine::Engine engine(base::SystemClock::instance());
        engine::Binding binding{shell, engine, services};
        app::dispatch::Dispatcher dispatcher({.shell = &shell, .app = &shell, .binding = &binding, .main_window = {}},
                                             runtime);
        app::attach_all(dispatcher);
        std::vector<Clock::time_point> arrivals;
        shell.bridge().set_handler([&](shell::Invocation& call) {
            arrivals.push_back(Clock::now());
            if (call.name == "echo") {
                call.resolver.resolve(call.args);
                return true;
            }
            return dispatcher.dispatch(call);
        });
        shell::WindowOptions o;
        o.label = "main";
        o.size = {480, 320};
        auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(shell.create_window(o));
        pump_until([&] { return !webkit_web_view_is_loading(w->view()); });

        const auto gaps = [&](const std::string& command, const std::string& args) {
            arrivals.clear();
            run_js(w->view(), loop_script(command, args, kCalls));
            return gaps_us(arrivals);
        };
        for (size_t c = 0; c < std::size(commands); ++c) {
            std::vector<double> ours_gaps, echo_gaps;
            // Interleaved rounds, so that the machine's load falls on both sides alike.
            for (int round = 0; round < kRounds; ++round) {
                for (double g : gaps(commands[c].first, commands[c].second)) ours_gaps.push_back(g);
                for (double g : gaps("echo", "{}")) echo_gaps.push_back(g);
            }
            figures[c].p50_us = quantile(ours_gaps, 0.5);
            figures[c].bare_p50_us = quantile(echo_gaps, 0.5);
        }
        // 16 calls in flight, in rounds alternating with the echo.
        std::vector<double> close_times, echo_times;
        const auto in_flight = [&](const char* command, const char* args, std::vector<double>& out) {
            const auto times = nlohmann::json::parse(
                run_js(w->view(), in_flight_script(command, args, kInFlight,
                                                   kInFlightCalls / kRounds)),
                nullptr, false);
            if (!times.is_array()) return;
            for (const auto& t : times) out.push_back(t.get<double>());
        };
        for (int round = 0; round < kRounds; ++round) {
            in_flight("engine_close", "{id: 'none'}", close_times);
            in_flight("echo", "{}", echo_times);
        }
        figures[1].p99_in_flight_ms = quantile(close_times, 0.99);
        figures[1].bare_p99_in_flight_ms = quantile(echo_times, 0.99);
        shell.destroy_window("main");
        runtime.join();
    }
    std::printf("app_start first_frame_ms=%.0f bare_ms=%.0f ratio=%.2f\n", quantile(ours, 0.5),
                quantile(bare, 0.5), quantile(ours, 0.5) / quantile(bare, 0.5));
    for (size_t c = 0; c < std::size(commands); ++c) {
        const auto& f = figures[c];
        std::printf("command %s p50_us=%.0f bare_p50_us=%.0f ratio=%.2f", commands[c].first,
                    f.p50_us, f.bare_p50_us, f.p50_us / f.bare_p50_us);
        if (f.p99_in_flight_ms >= 0)
            std::printf(" p99_%d_in_flight_ms=%.1f bare_p99_%d_in_flight_ms=%.1f", kInFlight,
                        f.p99_in_flight_ms, kInFlight, f.bare_p99_in_flight_ms);
        std::printf("\n");
    }
    fs::remove_all(temp);
    return 0;
}
