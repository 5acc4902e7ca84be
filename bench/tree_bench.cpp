// The element tree's export of a big window (the agent test window with 1000 rows: about 2000
// elements) beside a plain libatspi walk of as many elements in the same run: time, visits,
// nodes and bytes, and the export's cost per visit against the walk's. It runs itself on a
// private session bus: tree_bench [rounds]
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "agent_tree.h"
#include "atspi_access.h"
#include "own_session.h"
#include "platform/accessibility.h"
#include "support/agent_desktop.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::atspi::Ref;

constexpr int kCallMs = 250;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Breadth first over `limit` elements, reading what a plain walk reads of each: role, name,
// states, extents and children. On the facility's thread.
int plain_walk(int pid, int limit) {
    bool hung = false;
    std::deque<Ref> queue;
    queue.push_back(platform::atspi::window_of_pid(pid, &hung));
    int visits = 0;
    while (!queue.empty() && queue.front() && visits < limit) {
        Ref e = std::move(queue.front());
        queue.pop_front();
        ++visits;
        (void)atspi_accessible_get_role(e.get(), nullptr);
        g_free(atspi_accessible_get_name(e.get(), nullptr));
        g_object_unref(atspi_accessible_get_state_set(e.get()));
        if (AtspiComponent* c = atspi_accessible_get_component_iface(e.get())) {
            g_free(atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr));
            g_object_unref(c);
        }
        const int n = atspi_accessible_get_child_count(e.get(), nullptr);
        for (int i = 0; i < n; ++i) {
            queue.emplace_back(atspi_accessible_get_child_at_index(e.get(), i, nullptr));
        }
    }
    return visits;
}

struct Round {
    double export_ms = 0, plain_ms = 0;
    int visits = 0, nodes = 0, plain_visits = 0;
    size_t bytes = 0;
    std::string status;
};

Round round(int pid) {
    Round r;
    auto t = std::make_unique<desk::at_tree>();
    desk::at_geometry g{0, 0, 1280, 1024, 1280, 1024};
    const base::SystemClock& clock = base::SystemClock::instance();
    auto access = platform::linux_accessibility();
    auto start = Clock::now();
    desk::at_begin(t.get(), g, nullptr, clock.now_us());
    const auto walk = access->walk_window(pid, kCallMs, [&](platform::ElementTree& tree) {
        return desk::at_walk(tree, t.get(), clock);
    });
    r.export_ms = ms_since(start);
    std::string text(desk::kTreeTextBytes, '\0');
    text.resize(desk::at_text(t.get(), "1", "ok", "bench", "bench", text.data(), text.size()));
    r.status = walk == platform::WindowWalk::walked ? "ok" : "failed";
    r.visits = t->visits;
    r.nodes = t->count;
    r.bytes = text.size();
    start = Clock::now();
    access->walk_window(pid, kCallMs, [&](platform::ElementTree&) {
        r.plain_visits = plain_walk(pid, r.visits);
        return 0;
    });
    r.plain_ms = ms_since(start);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bench::own_session(argv, bench::Needs::bus);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    test_support::AgentDesktop desktop;
    if (!desktop.ok()) {
        std::fprintf(stderr, "tree_bench: no desktop: %s\n", desktop.error().c_str());
        return 2;
    }
    test_support::TempDir dir("tree_bench");
    test_support::ChildProcess window;
    if (!desktop.start_window(window, {"--many", "1000"}, dir.sub("window.log"))) {
        std::fprintf(stderr, "tree_bench: the window did not start\n");
        return 2;
    }
    // The registry and the application's caches warm up; the window may take a moment to be
    // found on the bus.
    for (int i = 0; i < 20 && round(window.pid()).status != "ok"; ++i) {
    }
    std::printf(
        "round | status export ms visits nodes bytes | plain ms visits | us/visit export/plain "
        "(x)\n");
    for (int i = 1; i <= rounds; ++i) {
        const Round r = round(window.pid());
        const double e = r.visits ? r.export_ms * 1000 / r.visits : 0;
        const double p = r.plain_visits ? r.plain_ms * 1000 / r.plain_visits : 0;
        std::printf("%5d | %s %8.1f %6d %5d %5zu | %8.1f %6d | %7.1f/%-7.1f (%.2f)\n", i,
                    r.status.c_str(), r.export_ms, r.visits, r.nodes, r.bytes, r.plain_ms,
                    r.plain_visits, e, p, p > 0 ? e / p : 0);
    }
    return 0;
}
