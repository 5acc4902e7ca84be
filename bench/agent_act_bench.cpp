// What the act runner adds, in two runs.
// On the scripted engine port (inputs taken and acknowledged at once, a picture that never changes,
// so each click settles "no change" after 400 ms) on the steady clock: one-click batches as (wall
// time − settled_ms) against batches that the limits refuse before anything runs.
// On a real session (a 1920x1080 test desktop hosted by halvane-endpoint, the application side in
// this process): 100 act screenshots against the port's bare capture at 1366 pixels, quality 80,
// taken in turn; then one-click acts as (wall − settled_ms), on the test desktop and once it has
// gone on the still bare screen, against refused acts. Prints p50 and p99 of each and the goals'
// comparisons.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/act/batch.h"
#include "mcp/sessions/clock.h"
#include "real_agent_session.h"
#include "support/scripted_agent_engine.h"

namespace {

using nlohmann::json;
using mcp::tools::Action;
using mcp::tools::Kind;
constexpr int kClicks = 60;
constexpr int kRefused = 2000;
constexpr int kShots = 100;
constexpr int kRealClicks = 40;
constexpr int kRealRefused = 500;

json run(mcp::act::Runner& runner, mcp::tools::ActArgs args) {
    boost::asio::io_context io;
    json out;
    boost::asio::co_spawn(io, mcp::act::run_act(runner, std::move(args)),
                          [&out](std::exception_ptr e, json r) {
                              if (e) std::rethrow_exception(e);
                              out = std::move(r);
                          });
    io.run();
    return out;
}

double at(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int scripted() {
    testsupport::ScriptedAgentEngine engine;
    engine.show(1, mcp::engine::Gray{std::vector<uint8_t>(192 * 108, 90), 192, 108});
    mcp::act::Live live;
    mcp::act::State state;
    state.shot_geometry = mcp::act::ShotGeometry{1366, 768, 1920, 1080};
    const auto clock = mcp::sessions::system_clock();
    mcp::act::Runner runner{engine, "v1", live, state, std::make_shared<std::atomic<bool>>(false),
                            {}, {}, *clock};
    mcp::tools::Click click;
    click.coordinate = mcp::tools::Point{683, 384};
    const Action one{Kind::LeftClick, click};

    std::vector<double> clicks, refused;
    for (int i = 0; i < kClicks; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const json r = run(runner, {"s", {one}, mcp::tools::ShotMode::Never});
        const double wall = ms_since(start);
        const json& result = r["structuredContent"]["results"][0];
        if (!result.value("ok", false)) {
            std::fprintf(stderr, "the click failed: %s\n", r.dump().c_str());
            return 1;
        }
        clicks.push_back(wall - result["settled_ms"].get<double>());
        engine.take_calls();
        engine.take_events();
    }
    const std::vector<Action> too_many(51, one);
    for (int i = 0; i < kRefused; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const json r = run(runner, {"s", too_many, mcp::tools::ShotMode::Never});
        refused.push_back(ms_since(start));
        if (!r.value("isError", false)) return 1;
    }
    std::printf("scripted port\n");
    std::printf("  click (wall - settled_ms): p50 %.2f ms  p99 %.2f ms\n", at(clicks, 0.5),
                at(clicks, 0.99));
    std::printf("  refused act:               p50 %.3f ms  p99 %.3f ms\n", at(refused, 0.5),
                at(refused, 0.99));
    std::printf("  p50 difference %.2f ms (goal <= 20)\n", at(clicks, 0.5) - at(refused, 0.5));
    return 0;
}

int real_session() {
    benchrig::RealAgentSession rig;
    if (!rig.ok()) {
        std::fprintf(stderr, "no real session: %s\n", rig.error().c_str());
        return 1;
    }
    const json screenshot = json::array({{{"action", "screenshot"}}});
    std::vector<double> shots, captures;
    for (int i = 0; i < kShots; ++i) {
        auto start = std::chrono::steady_clock::now();
        const json r = rig.act(screenshot);
        shots.push_back(ms_since(start));
        if (r.value("isError", true)) {
            std::fprintf(stderr, "the screenshot failed: %s\n", r.dump().c_str());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        const auto bare = rig.port().capture(benchrig::RealAgentSession::kView, std::nullopt, 1366,
                                             false, 80);
        captures.push_back(ms_since(start));
        if (!bare) return 1;
    }
    const json click = json::array({{{"action", "left_click"}, {"coordinate", {683, 384}}}});
    // (wall − settled_ms) of one-click acts; none when one failed.
    const auto clicks_of = [&](std::vector<double>& out) {
        for (int i = 0; i < kRealClicks; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const json r = rig.act(click);
            const double wall = ms_since(start);
            const json& result = r["structuredContent"]["results"][0];
            if (!result.value("ok", false)) {
                std::fprintf(stderr, "the click failed: %s\n", r.dump().c_str());
                return false;
            }
            out.push_back(wall - result["settled_ms"].get<double>());
        }
        return true;
    };
    // On the test desktop its band moves all the time, so each act first learns for 150 ms which
    // pixels move by themselves; on the bare root window nothing moves.
    std::vector<double> band_clicks, clicks, refused;
    if (!clicks_of(band_clicks)) return 1;
    rig.stop_desktop();
    if (!clicks_of(clicks)) return 1;
    const json too_many(std::vector<json>(51, click[0]));
    for (int i = 0; i < kRealRefused; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const json r = rig.act(too_many);
        refused.push_back(ms_since(start));
        if (!r.value("isError", false)) return 1;
    }
    std::printf("real session, 1920x1080 test desktop\n");
    std::printf("  act screenshot:            p50 %.2f ms  p99 %.2f ms (goal: p50 <= 100)\n",
                at(shots, 0.5), at(shots, 0.99));
    std::printf("  bare capture 1366 q80:     p50 %.2f ms  p99 %.2f ms\n", at(captures, 0.5),
                at(captures, 0.99));
    std::printf("  screenshot - capture p50 %.2f ms (goal <= 25), ratio %.2f\n",
                at(shots, 0.5) - at(captures, 0.5), at(shots, 0.5) / at(captures, 0.5));
    std::printf("  click on the moving desktop (wall - settled_ms): p50 %.2f ms  p99 %.2f ms\n",
                at(band_clicks, 0.5), at(band_clicks, 0.99));
    std::printf("  click on a still screen (wall - settled_ms):     p50 %.2f ms  p99 %.2f ms\n",
                at(clicks, 0.5), at(clicks, 0.99));
    std::printf("  refused act:                                     p50 %.3f ms  p99 %.3f ms\n",
                at(refused, 0.5), at(refused, 0.99));
    std::printf("  still click - refused p50 %.2f ms (goal <= 20), ratio %.2f\n",
                at(clicks, 0.5) - at(refused, 0.5), at(clicks, 0.5) / at(refused, 0.5));
    return 0;
}

}  // namespace

int main() {
    if (const int failed = scripted()) return failed;
    return real_session();
}
