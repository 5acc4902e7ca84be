// ui_bench: the embedded web UI against a one-component page built with the same Vite
// configuration in the same build.
//   page_paint first_paint_ms= bare_ms= ratio=     a new shell's window "main" to its first frame
//                                                  that is not one flat colour: the real page with
//                                                  its language active, against the baseline page
//   bundle ASSET plain= brotli= budget= ratio=     each embedded asset against its size budget
// It runs itself on a display and a session bus of its own (xvfb-run, dbus-run-session).
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/gtk/gtk_shell.h"
#include "../own_session.h"
#include "app/shell/gtk/gtk_window.h"
#include "tools/shell-demo/first_paint.h"

const shell::AssetTable& ui_bench_baseline();

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

// The sizes the UI is held to, by the kind of asset.
struct Budget {
    std::string_view prefix;
    std::string_view suffix;
    size_t bytes;
};
constexpr Budget kBudgets[] = {
    {"/index.html", "", 897},
    {"/theme-init.js", "", 934},
    {"/engine-check.js", "", 8546},
    {"/assets/index-", ".js", 1425248},
    {"/assets/vendor-", ".js", 1425248},
    {"/assets/catalogs-", ".js", 342814},
    {"/assets/index-", ".css", 79900},
    {"/assets/onest-", ".woff2", 46060},
    {"/assets/PillApp-", ".js", 1025},
    {"/assets/IncomingWindowApp-", ".js", 3255},
    {"/assets/AgentApp-", ".js", 9868},
};

std::optional<size_t> budget_of(std::string_view path) {
    for (const auto& b : kBudgets)
        if (path.starts_with(b.prefix) && path.ends_with(b.suffix)) return b.bytes;
    return std::nullopt;
}

// Milliseconds from creating the window to its first non-flat frame; negative when none came.
double paint_ms(const shell::AssetTable& assets) {
    char dir[] = "/tmp/ui_bench.XXXXXX";
    if (!mkdtemp(dir)) return -1;
    double ms = -1;
    {
        platform::GlibExecutor executor;
        shell::gtk::GtkShell shell(assets, executor, dir);
        shell::WindowOptions o;
        o.label = "main";
        o.page = "index.html";
        o.title = "ui_bench";
        o.size = {1280, 800};
        o.visible = true;
        const auto start = Clock::now();
        auto* w = dynamic_cast<shell::gtk::GtkShellWindow*>(shell.create_window(o));
        bool done = false;
        demo::when_painted(w, [&](GdkPixbuf* picture) {
            if (picture) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            done = true;
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        shell.destroy_window("main");
    }
    std::filesystem::remove_all(dir);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int, char** argv) {
    bench::own_session(argv, bench::Needs::display_and_bus);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "ui_bench: cannot open the display\n");
        return 1;
    }
    // Alternate, so that both sides see the same machine load.
    std::vector<double> real, bare;
    for (int i = 0; i < kRounds; ++i) {
        real.push_back(paint_ms(halvane_ui_assets()));
        bare.push_back(paint_ms(ui_bench_baseline()));
    }
    const double r = median(real), b = median(bare);
    if (r < 0 || b < 0) {
        std::fprintf(stderr, "ui_bench: a page never painted\n");
        return 1;
    }
    std::printf("page_paint first_paint_ms=%.1f bare_ms=%.1f ratio=%.2f\n", r, b, r / b);

    for (const auto& asset : halvane_ui_assets().assets) {
        const auto budget = budget_of(asset.path);
        std::printf("bundle %.*s plain=%zu brotli=%zu", static_cast<int>(asset.path.size()),
                    asset.path.data(), asset.plain_size, asset.packed_size);
        if (budget)
            std::printf(" budget=%zu ratio=%.2f", *budget,
                        static_cast<double>(asset.plain_size) / static_cast<double>(*budget));
        std::printf("\n");
    }
    return 0;
}
