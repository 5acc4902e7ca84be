// The GTK shell tests' main: Xvfb and openbox, GTK, the shell, then the tests.
#include "shell_gtk/gtk_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/shell/gtk/gtk_window.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace shell_test {
namespace {

shell::gtk::GtkShell* g_shell = nullptr;
platform::GlibExecutor* g_executor = nullptr;
std::string g_temp;

}  // namespace

shell::gtk::GtkShell& shell() {
    return *g_shell;
}
platform::GlibExecutor& executor() {
    return *g_executor;
}
const std::string& temp_dir() {
    return g_temp;
}

bool pump_until(const std::function<bool()>& done, int limit_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // A timer wakes the loop, so that a blocking iteration never outlives the limit by much.
    const guint tick = g_timeout_add(
        20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

std::optional<std::string> run_js(const std::string& label, const std::string& body,
                                  const std::map<std::string, std::string>& args) {
    auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(shell().window(label));
    if (!w) return std::nullopt;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [k, v] : args)
        g_variant_builder_add(&b, "{sv}", k.c_str(), g_variant_new_string(v.c_str()));
    struct Result {
        bool done = false;
        std::optional<std::string> text;
    } result;
    webkit_web_view_call_async_javascript_function(
        w->view(), body.c_str(), -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), res, &error);
            if (value) {
                char* s = jsc_value_to_string(value);
                r->text = s;
                g_free(s);
                g_object_unref(value);
            } else {
                std::fprintf(stderr, "page script failed: %s\n", error ? error->message : "?");
                g_clear_error(&error);
            }
            r->done = true;
        },
        &result);
    // The callback writes into `result`, so wait for it whatever the limit.
    pump_until([&] { return result.done; }, 30000);
    return result.text;
}

shell::WindowOptions page_window(const std::string& label, bool visible) {
    shell::WindowOptions o;
    o.label = label;
    o.title = label;
    o.page = "/index.html";
    o.size = {480, 320};
    o.visible = visible;
    return o;
}

}  // namespace shell_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    test_support::TempDir temp("halvane-shell-gtk");
    shell_test::g_temp = temp.path();
    test_support::XvfbServer x({.width = 1600, .height = 1000, .depth = 24, .openbox = true});
    if (!x.ok()) {
        std::fprintf(stderr, "shell_gtk_test: %s\n", x.error().c_str());
        return 1;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to wait for
    setenv("XDG_DATA_HOME", (temp.path() + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (temp.path() + "/cache").c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "shell_gtk_test: GTK cannot open %s\n", x.display().c_str());
        return 1;
    }
    int status;
    {
        platform::GlibExecutor executor;
        shell::gtk::GtkShell shell(shell_test_pages(), executor, temp.path() + "/storage");
        shell_test::g_executor = &executor;
        shell_test::g_shell = &shell;
        status = RUN_ALL_TESTS();
        shell_test::g_shell = nullptr;
    }
    return status;
}
