// What the act runner adds to a click beyond the settling it reports: one-click batches on a
// scripted engine port (inputs taken and acknowledged at once, a picture that never changes, so
// each settles "no change" after 400 ms) on the steady clock, as (wall time − settled_ms), against
// batches that the limits refuse before anything runs, in the same run. Prints p50 and p99 of
// each and the difference of the p50s (goal: at most 20 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/act/batch.h"
#include "mcp/sessions/clock.h"
#include "support/scripted_agent_engine.h"

namespace {

using nlohmann::json;
using mcp::tools::Action;
using mcp::tools::Kind;
constexpr int kClicks = 60;
constexpr int kRefused = 2000;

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

}  // namespace

int main() {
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
        const double wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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
        refused.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!r.value("isError", false)) return 1;
    }
    std::printf("click (wall - settled_ms): p50 %.2f ms  p99 %.2f ms\n", at(clicks, 0.5),
                at(clicks, 0.99));
    std::printf("refused act:               p50 %.3f ms  p99 %.3f ms\n", at(refused, 0.5),
                at(refused, 0.99));
    std::printf("p50 difference %.2f ms (goal <= 20)\n", at(clicks, 0.5) - at(refused, 0.5));
    return 0;
}
